#include "shell/settings_file.h"

#include "persisted_state_fixture.h"
#include "common/regular_file_read.h"
#include "shell/keychain_passphrase.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace dravin {
namespace {

namespace fs = std::filesystem;

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again: "aa" with "a" to "ba" becomes "baa", the next search starts at 2, and the result
// is "baba". `from` must not be empty, since an empty text is found at every position and the loop
// would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class SettingsFileTest : public PersistedStateTest {
protected:
    // The record expected when no file exists. Members not set here keep the defaults of
    // AppSettings, so this follows a changed default silently; the second half of
    // SavedFileHasTheExactBytes is what pins them. environment.downloads must hold a value when
    // this is called.
    AppSettings first_run() const
    {
        AppSettings s;
        s.downloads_dir = (environment.data / "downloads").string();
        s.exports_dir = (*environment.downloads / "Dravin").string();
        s.theme = "dark";
        return s;
    }
    // A file with the three required keys and whatever `rest` adds.
    void write_settings(std::string_view rest = "")
    {
        // `rest` is pasted right behind the last value, so it has to bring its own leading comma.
        // There is no exports_dir here, which makes a load fill in the default folder.
        write_text(settings_file(), R"({"downloads_dir": "/d", "theme": "dark", "auto_update": true)" +
                                        std::string(rest) + "}");
    }
    // Fills the {root} mark in expected file texts, as the scratch folder is known only at run
    // time.
    std::string root() const { return scratch.path().string(); }
};

TEST_F(SettingsFileTest, FirstRunGivesDefaultsCreatesFoldersAndWritesNothing)
{
    // Starts as true so that the check below proves the load wrote false and did not merely leave
    // the switch alone.
    detailed_errors_switch = true;
    auto settings = load_settings(services);
    ASSERT_TRUE(settings) << settings.error_text();
    EXPECT_EQ(*settings, first_run());
    EXPECT_TRUE(settings->lite_static_loaders && settings->lite_reduce_motion && settings->lite_simple_scrolling &&
                settings->lite_disable_blur && settings->lite_disable_shadows && settings->lite_flat_backgrounds);
    EXPECT_TRUE(fs::is_directory(environment.data / "downloads"));
    EXPECT_TRUE(fs::is_directory(*environment.downloads / "Dravin"));
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_FALSE(detailed_errors_switch);
    EXPECT_EQ(credentials.reads(), 0);
    struct stat info;
    // The mask drops the file type bits from st_mode and leaves the permissions: the data folder
    // is open to its owner alone.
    ASSERT_EQ(::stat(environment.data.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SettingsFileTest, SavedFileHasTheExactBytes)
{
    // The values are chosen to show each rewrite: the theme loses its spaces and capitals, the
    // mode its capital, while the leading space of the passphrase must survive. The udid holds a
    // quote, a backslash, a letter outside ASCII and a line break to exercise the escaping. The
    // flags from lite_static_loaders on alternate, so two swapped neighbours would show.
    AppSettings custom{
        .downloads_dir = root() + "/cache",
        .exports_dir = root() + "/out",
        .theme = " LIGHT ",
        .auto_update = false,
        .lite_design = true,
        .detailed_errors = true,
        .lite_static_loaders = false,
        .lite_reduce_motion = true,
        .lite_simple_scrolling = false,
        .lite_disable_blur = true,
        .lite_disable_shadows = false,
        .lite_flat_backgrounds = true,
        .ipatool_keychain_mode = "Custom",
        .ipatool_keychain_passphrase = " secret",
        .selected_device_udid = "udid \"1\" \\ é\n",
    };
    ASSERT_TRUE(save_settings(services, custom));
    // Key order, indentation and the lack of a final line break are all part of the comparison.
    // Inside the raw string \n is a backslash and an n, as JSON escapes it, while é stays as plain
    // UTF-8. The fake protection reverses the text behind its prefix, so " secret" is stored as
    // "terces " with the space now last.
    EXPECT_EQ(read_text(settings_file()), replace_all(R"({
  "downloads_dir": "{root}/cache",
  "exports_dir": "{root}/out",
  "theme": "light",
  "auto_update": false,
  "lite_design": true,
  "detailed_errors": true,
  "lite_static_loaders": false,
  "lite_reduce_motion": true,
  "lite_simple_scrolling": false,
  "lite_disable_blur": true,
  "lite_disable_shadows": false,
  "lite_flat_backgrounds": true,
  "ipatool_keychain_mode": "custom",
  "ipatool_keychain_passphrase": "fake-protected:terces ",
  "selected_device_udid": "udid \"1\" \\ é\n"
})",
                                                      "{root}", root()));

    AppSettings random = first_run();
    // An unknown mode is saved as "random", and that mode writes null in place of a passphrase
    // that was set.
    random.ipatool_keychain_mode = "whatever";
    random.ipatool_keychain_passphrase = "dropped";
    ASSERT_TRUE(save_settings(services, random));
    EXPECT_EQ(read_text(settings_file()), replace_all(R"({
  "downloads_dir": "{root}/data/downloads",
  "exports_dir": "{root}/home/Downloads/Dravin",
  "theme": "dark",
  "auto_update": true,
  "lite_design": false,
  "detailed_errors": false,
  "lite_static_loaders": true,
  "lite_reduce_motion": true,
  "lite_simple_scrolling": true,
  "lite_disable_blur": true,
  "lite_disable_shadows": true,
  "lite_flat_backgrounds": true,
  "ipatool_keychain_mode": "random",
  "ipatool_keychain_passphrase": null,
  "selected_device_udid": null
})",
                                                      "{root}", root()));
    struct stat info;
    // Owner may read and write, nobody else may do either, since the file can carry a passphrase.
    ASSERT_EQ(::stat(settings_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SettingsFileTest, ReaderTable)
{
    const std::string defaults_exports = (*environment.downloads / "Dravin").string();
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> error;  // none: loads
        bool error_prefix = false;                    // the parser's own position follows
        std::function<void(AppSettings&)> want = {};  // the change from the three-key record
    };
    // Has no braces, so that a case can add keys behind it or text after the closing brace.
    const std::string three = R"("downloads_dir": "/d", "theme": "dark", "auto_update": true)";
    // Positions count from 1 and point at the value, not at its key. In the "flag written as 1"
    // case the opening brace is column 1, the key "auto_update" fills columns 42 to 54, and the 1
    // stands at 57. Missing fields and wrong array lengths are reported at the start of the record
    // instead. The array form needs its first four elements, so a blank exports folder has to be
    // written out there, though the key may be left out of an object.
    const Case cases[] = {
        {"three keys give the defaults", "{" + three + "}", {}},
        {"white space after the value", "{" + three + "} \t\r\n", {}},
        {"unknown keys are skipped", "{" + three + R"(, "Theme": 5, "extra": [1, {"a": null}])" + "}", {}},
        {"optional texts may be null",
         "{" + three + R"(, "ipatool_keychain_mode": "random", "ipatool_keychain_passphrase": null, "selected_device_udid": null})",
         {}},
        {"every flag given",
         "{" + three +
             R"(, "lite_design": true, "detailed_errors": true, "lite_static_loaders": false, "lite_reduce_motion": false,
              "lite_simple_scrolling": false, "lite_disable_blur": false, "lite_disable_shadows": false,
              "lite_flat_backgrounds": false})",
         {},
         false,
         [](AppSettings& s) {
             // Turns each optional flag to the opposite of its default, so a key the reader
             // overlooked would leave a difference.
             s.lite_design = s.detailed_errors = true;
             s.lite_static_loaders = s.lite_reduce_motion = s.lite_simple_scrolling = false;
             s.lite_disable_blur = s.lite_disable_shadows = s.lite_flat_backgrounds = false;
         }},
        {"exports folder given", "{" + three + R"(, "exports_dir": "/x"})", {}, false,
         [](AppSettings& s) { s.exports_dir = "/x"; }},
        {"array of the first four", R"(["/d", "", "dark", true])", {}},
        {"array with a udid", R"(["/d", "/x", "dark", true, false, false, true, true, true, true, true, true, "random", null, "u1"])",
         {},
         false,
         [](AppSettings& s) {
             // Elements are matched by position: the second is the exports folder and the
             // fifteenth the udid. Those between them repeat the defaults or the base record, so
             // no other member changes.
             s.exports_dir = "/x";
             s.selected_device_udid = "u1";
         }},
        {"missing theme", R"({"downloads_dir": "/d", "auto_update": true})",
         "Повреждён файл настроек: missing field `theme` at line 1 column 1"},
        {"missing downloads folder", R"({"theme": "dark", "auto_update": true})",
         "Повреждён файл настроек: missing field `downloads_dir` at line 1 column 1"},
        {"repeated key", "{" + three + ",\n \"theme\": \"light\"}",
         "Повреждён файл настроек: duplicate field `theme` at line 2 column 11"},
        {"flag written as 1", R"({"downloads_dir": "/d", "theme": "dark", "auto_update": 1})",
         "Повреждён файл настроек: invalid type: integer `1`, expected a boolean at line 1 column 57"},
        {"text written as null", R"({"downloads_dir": null, "theme": "dark", "auto_update": true})",
         "Повреждён файл настроек: invalid type: null, expected a string at line 1 column 19"},
        {"mode written as null", "{" + three + R"(, "ipatool_keychain_mode": null})",
         "Повреждён файл настроек: invalid type: null, expected a string at line 1 column 88"},
        {"byte-order mark", "\xEF\xBB\xBF{" + three + "}", "Повреждён файл настроек: expected value at line 1", true},
        {"text after the value", "{" + three + "} x", "Повреждён файл настроек: trailing characters at line 1", true},
        {"array too short", R"(["/d", "", "dark"])",
         "Повреждён файл настроек: invalid length 3, expected struct AppSettings with 15 elements at line 1 column 1"},
        {"array too long", R"(["/d", "", "dark", true, false, false, true, true, true, true, true, true, "random", null, null, 1])",
         "Повреждён файл настроек: invalid length 16, expected fewer elements in array at line 1 column 1"},
        {"a text, not a record", R"("settings")",
         "Повреждён файл настроек: invalid type: string \"settings\", expected struct AppSettings at line 1 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(settings_file(), c.text);
        auto loaded = load_settings(services);
        if (c.error) {
            ASSERT_FALSE(loaded);
            if (c.error_prefix)
                EXPECT_TRUE(loaded.error_text().starts_with(*c.error)) << loaded.error_text();
            else
                EXPECT_EQ(loaded.error_text(), *c.error);
            continue;
        }
        ASSERT_TRUE(loaded) << loaded.error_text();
        // The base that `want` then alters. The exports folder is the default one because most
        // texts leave it out or blank, and auto_update keeps its default, which equals the true in
        // the file.
        AppSettings want{.downloads_dir = "/d", .exports_dir = defaults_exports, .theme = "dark"};
        if (c.want)
            c.want(want);
        EXPECT_EQ(*loaded, want);
    }
}

TEST_F(SettingsFileTest, NormalisedValuesTable)
{
    struct Case {
        const char* name;
        const char* theme;
        const char* mode;
        const char* want_theme;
        const char* want_mode;
    };
    // In " custom\\t" the file receives a backslash and a t, which the JSON reader turns into a
    // tab, so trimming has to cover more than spaces. The mode is matched as a whole word:
    // "customised" falls back to "random". Mode "custom" without a passphrase loads here, although
    // save_settings refuses to write such a record.
    const Case cases[] = {
        {"light with spaces", "  light ", "random", "light", "random"},
        {"capitals", "LIGHT", "CUSTOM", "light", "custom"},
        {"system stays", "System", " custom\\t", "system", "custom"},
        {"unknown theme", "blue", "Random", "dark", "random"},
        {"empty theme and mode", "", "", "dark", "random"},
        {"another mode", "dark", "customised", "dark", "random"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_settings(std::string(R"(, "ipatool_keychain_mode": ")") + c.mode + "\"");
        auto text = read_text(settings_file());
        // The theme is swapped in the finished text because write_settings fixes it as "dark";
        // adding a second theme key through `rest` would be refused as a duplicate.
        write_text(settings_file(), replace_all(text, R"("theme": "dark")", std::string("\"theme\": \"") + c.theme + "\""));
        auto loaded = load_settings(services);
        ASSERT_TRUE(loaded) << loaded.error_text();
        EXPECT_EQ(loaded->theme, c.want_theme);
        EXPECT_EQ(loaded->ipatool_keychain_mode, c.want_mode);
    }
}

TEST_F(SettingsFileTest, MigrationOfFilesWithoutKeychainModeTable)
{
    const std::string legacy = "abcdefghijklmnopqrstuvwxyz";
    services.legacy_passphrase = legacy.c_str();
    struct Case {
        const char* name;
        std::string rest;
        std::optional<std::string> stored_before;
        const char* want_mode;
        std::optional<std::string> stored_after;
    };
    // A file that names no mode gets it from the older flag: true, 1 and "YES" mean custom and
    // leave the store alone, anything else means random and adopts the legacy passphrase. An entry
    // already in the store wins, even a blank one. The last case adopts nothing, since the mode's
    // name found inside a value is enough to stop the migration.
    const Case cases[] = {
        {"custom flag true", R"(, "custom_ipatool_keychain": true)", {}, "custom", {}},
        {"custom flag 1", R"(, "custom_ipatool_keychain": 1)", {}, "custom", {}},
        {"custom flag YES", R"(, "custom_ipatool_keychain": "YES")", {}, "custom", {}},
        {"custom flag false", R"(, "custom_ipatool_keychain": false)", {}, "random", legacy},
        {"custom flag 0", R"(, "custom_ipatool_keychain": 0)", {}, "random", legacy},
        {"another text", R"(, "custom_ipatool_keychain": "nope")", {}, "random", legacy},
        {"no flag", "", {}, "random", legacy},
        {"a key exists already", "", std::string("kept-key"), "random", std::string("kept-key")},
        {"a blank key exists already", "", std::string(" "), "random", std::string(" ")},
        {"the mode's name only inside a value", R"(, "ipatool_keychain_passphrase": "ipatool_keychain_mode")", {},
         "random", {}},
    };
    // The store outlives a case, so its key is removed at the start of each round. Without that,
    // the key adopted for "custom flag false" would let "custom flag 0" pass without adopting
    // anything.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)credentials.remove(random_key_user);
        if (c.stored_before)
            credentials.put(random_key_user, *c.stored_before);
        write_settings(c.rest);
        std::string before = read_text(settings_file());
        auto loaded = load_settings(services);
        ASSERT_TRUE(loaded) << loaded.error_text();
        EXPECT_EQ(loaded->ipatool_keychain_mode, c.want_mode);
        EXPECT_EQ(credentials.secret(random_key_user), c.stored_after);
        // The migration writes to the store and not to the file. The file therefore still names no
        // mode, and a later load comes through here again, which is why an existing key has to be
        // kept.
        EXPECT_EQ(read_text(settings_file()), before);
    }
}

TEST_F(SettingsFileTest, MigrationAdoptsNothingWithoutALegacyPassphraseOrWhenTheStoreFails)
{
    write_settings();
    auto loaded = load_settings(services);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->ipatool_keychain_mode, "random");
    // With no legacy passphrase there is nothing to adopt, so the store is not even asked.
    EXPECT_EQ(credentials.reads(), 0);
    EXPECT_EQ(credentials.writes(), 0);

    services.legacy_passphrase = "abcdefghijklmnopqrstuvwxyz";
    // A failed read does not mean that there is no key. Adopting the legacy one at this point
    // could replace a key that is merely out of reach, so the load fails with the store's own
    // message and writes nothing.
    credentials.fail_reads("Ошибка хранилища паролей: locked");
    loaded = load_settings(services);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error_text(), "Ошибка хранилища паролей: locked");
    EXPECT_EQ(credentials.writes(), 0);
}

TEST_F(SettingsFileTest, PassphraseIsProtectedInTheFileAndPlainInMemory)
{
    AppSettings settings = first_run();
    settings.ipatool_keychain_mode = "custom";
    settings.ipatool_keychain_passphrase = " my key ";
    ASSERT_TRUE(save_settings(services, settings));
    std::string text = read_text(settings_file());
    // Looks for the text without its outer spaces, so a plain copy is found however it was
    // trimmed.
    EXPECT_EQ(text.find("my key"), std::string::npos);
    EXPECT_NE(text.find(FakeDataProtection::protected_form(" my key ")), std::string::npos);
    auto loaded = load_settings(services);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->ipatool_keychain_passphrase, " my key ");

    // An earlier release wrote the passphrase plain.
    write_text(settings_file(), replace_all(text, FakeDataProtection::protected_form(" my key "), "plain key"));
    // Text that is not in the protected form is handed out as it stands.
    loaded = load_settings(services);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->ipatool_keychain_passphrase, "plain key");

    // A file copied from another user's account: absent, never the protected text.
    write_text(settings_file(), text);
    // Losing the key costs the passphrase but does not fail the load.
    protection.lose_key();
    loaded = load_settings(services);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->ipatool_keychain_passphrase, std::nullopt);
}

// The blocks share one file and one store, so their order matters: the first save makes the random
// key and the file that later blocks build on. Together they fix the order inside save_settings:
// the passphrase check and the random key come before the switch is set, and the folders are made
// after it. A failure in the first two leaves the switch alone, a folder failure does not.
TEST_F(SettingsFileTest, SaveRules)
{
    // Mode random drops the passphrase and makes the random key.
    AppSettings settings = first_run();
    settings.ipatool_keychain_passphrase = "x";
    ASSERT_TRUE(save_settings(services, settings));
    EXPECT_NE(read_text(settings_file()).find(R"("ipatool_keychain_passphrase": null)"), std::string::npos);
    EXPECT_TRUE(credentials.secret(random_key_user));

    // A blank custom passphrase is refused before anything changes.
    std::string before = read_text(settings_file());
    settings.ipatool_keychain_mode = "custom";
    settings.ipatool_keychain_passphrase = "   ";
    settings.detailed_errors = true;
    // Differs from the record's value, so a refused save that still set the switch would be
    // noticed.
    detailed_errors_switch = false;
    auto refused = save_settings(services, settings);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error_text(), "Укажите свой ключ ipatool или выберите режим «Рандом»");
    EXPECT_EQ(read_text(settings_file()), before);
    EXPECT_FALSE(detailed_errors_switch);
    // A missing passphrase is refused just as a blank one is.
    settings.ipatool_keychain_passphrase.reset();
    EXPECT_FALSE(save_settings(services, settings));

    // A blank exports folder becomes the default one, created; an empty downloads folder stays.
    fs::remove_all(*environment.downloads);
    // The first save had already made the exports folder; with its parent removed above, the check
    // at the end shows that it was made again.
    AppSettings blank = first_run();
    blank.exports_dir = "  ";
    blank.downloads_dir = "";
    ASSERT_TRUE(save_settings(services, blank));
    auto loaded = load_settings(services);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->exports_dir, (*environment.downloads / "Dravin").string());
    EXPECT_EQ(loaded->downloads_dir, "");
    EXPECT_TRUE(fs::is_directory(*environment.downloads / "Dravin"));

    // The switch already holds the new value when a folder cannot be made.
    write_text(scratch.path() / "a-file", "");
    // A plain file stands where a parent folder is needed, so making "sub" below it fails with
    // error 20 for any user, root included.
    AppSettings broken = first_run();
    broken.detailed_errors = true;
    broken.downloads_dir = (scratch.path() / "a-file" / "sub").string();
    detailed_errors_switch = false;
    auto failed = save_settings(services, broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error_text(), "Не удалось создать папку «Кэш IPA»: Not a directory (os error 20)");
    EXPECT_TRUE(detailed_errors_switch);

    // The random key cannot be made: nothing written, switch unchanged.
    (void)credentials.remove(random_key_user);
    // The key from the first block had to go, or the save would find it and have no need to write
    // to the store.
    credentials.fail_writes("Ошибка хранилища паролей: denied");
    detailed_errors_switch = false;
    AppSettings random = first_run();
    random.detailed_errors = true;
    before = read_text(settings_file());
    failed = save_settings(services, random);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error_text(), "Ошибка хранилища паролей: denied");
    EXPECT_EQ(read_text(settings_file()), before);
    EXPECT_FALSE(detailed_errors_switch);
}

TEST_F(SettingsFileTest, SwitchFollowsTheLastLoad)
{
    // Goes to true and back to false, so a load that could only turn the switch on would fail the
    // second half.
    write_settings(R"(, "detailed_errors": true)");
    ASSERT_TRUE(load_settings(services));
    EXPECT_TRUE(detailed_errors_switch);
    write_settings(R"(, "detailed_errors": false)");
    ASSERT_TRUE(load_settings(services));
    EXPECT_FALSE(detailed_errors_switch);
}

TEST_F(SettingsFileTest, FailureTable)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string want;
    };
    // Each case names the exact message. The oversized file is 1048577 spaces long, one byte past
    // the limit its message gives, so the size is reported and not a parser error.
    const Case cases[] = {
        {"an unreachable file is not a first run",
         [&] {
             fs::create_directories(data_dir());
             // The link names itself, so following it fails with an error other than "not found".
             // Treating that as a first run would hide the user's file behind defaults.
             fs::create_symlink("settings.json", settings_file());
         },
         "Too many levels of symbolic links (os error 40)"},
        {"a file that cannot be read", [&] { fs::create_directories(settings_file()); }, "Is a directory (os error 21)"},
        {"a file that is not UTF-8", [&] { write_text(settings_file(), "{\"theme\": \"\xff\"}"); },
         "stream did not contain valid UTF-8"},
        {"a named pipe in the file's place",
         [&] {
             // mkfifo and create_symlink do not make parent folders. Opening a pipe for reading
             // normally waits for a writer, so a load that did not look at the file type first
             // could hang here.
             fs::create_directories(data_dir());
             ::mkfifo(settings_file().c_str(), 0600);
         },
         "Повреждён файл настроек: a named pipe, not a regular file"},
        {"a link to a device that reads without end",
         [&] {
             fs::create_directories(data_dir());
             // Reading this device gives zeros without end, so waiting for the end of the file
             // would not return.
             fs::create_symlink("/dev/zero", settings_file());
         },
         "Повреждён файл настроек: a character device, not a regular file"},
        {"a file far larger than any settings",
         [&] { write_text(settings_file(), std::string(small_state_file_cap + 1, ' ')); },
         "Повреждён файл настроек: larger than 1048576 bytes"},
        {"the data folder cannot be made",
         [&] {
             write_text(scratch.path() / "plain", "");
             environment.data = scratch.path() / "plain" / "data";
         },
         "Не удалось создать папку настроек: Not a directory (os error 20)"},
        {"the path service fails", [&] { environment.data_failure = "no data folder"; }, "no data folder"},
        {"no profile folder on a first run", [&] { environment.downloads.reset(); },
         "Не удалось определить домашнюю папку"},
        {"no profile folder for a blank exports folder",
         [&] {
             // The file exists but gives no exports folder, so the default is needed and has
             // nothing to start from.
             write_settings();
             environment.downloads.reset();
         },
         "Не удалось определить домашнюю папку"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder fresh;
        // The cases do lasting damage, such as a reset downloads folder or a data path below a
        // plain file, so each gets a new environment before its arrange step. The lambdas capture
        // by reference and therefore act on the new one.
        environment = FakeEnvironment(fresh.path());
        c.arrange();
        auto loaded = load_settings(services);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error_text(), c.want);
    }
}

TEST_F(SettingsFileTest, AFileThatWouldNotLoadIsKeptAsideByTheSave)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<bool(const fs::path& aside)> kept;  // none: nothing may be set aside
    };
    // Valid JSON without the required theme, so it is the reader that refuses it and the bytes can
    // be compared afterwards.
    const std::string refused = R"({"downloads_dir": "/d", "auto_update": true})";
    const Case cases[] = {
        {"refused by the reader", [&] { write_text(settings_file(), refused); },
         [&](const fs::path& aside) { return read_text(aside) == refused; }},
        {"a folder", [&] { fs::create_directories(settings_file() / "inside"); },
         [](const fs::path& aside) { return fs::is_directory(aside / "inside"); }},
        {"a named pipe",
         [&] {
             fs::create_directories(data_dir());
             ::mkfifo(settings_file().c_str(), 0600);
         },
         [](const fs::path& aside) { return fs::is_fifo(fs::symlink_status(aside)); }},
        {"a link to /dev/zero",
         [&] {
             fs::create_directories(data_dir());
             // What must be moved is the link itself. The check reads the link and does not follow
             // it.
             fs::create_symlink("/dev/zero", settings_file());
         },
         [](const fs::path& aside) { return fs::is_symlink(aside) && fs::read_symlink(aside) == "/dev/zero"; }},
        {"far too large", [&] { write_text(settings_file(), std::string(small_state_file_cap + 1, ' ')); },
         [](const fs::path& aside) { return fs::file_size(aside) == small_state_file_cap + 1; }},
        {"a readable file", [&] { write_settings(); }, {}},
        {"a link to nothing",
         [&] {
             fs::create_directories(data_dir());
             // Following this link ends in "not found", which counts as no file at all, so there
             // is nothing to keep, unlike the self-naming link in FailureTable.
             fs::create_symlink("gone", settings_file());
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder fresh;
        environment = FakeEnvironment(fresh.path());
        c.arrange();
        // The save has to succeed whatever stands in the file's place.
        ASSERT_TRUE(save_settings(services, first_run()));
        fs::path aside = data_dir() / "settings.json.corrupt";
        // The negative check uses symlink_status because plain exists would follow a dangling link
        // set aside by mistake and report that nothing is there.
        if (c.kept)
            EXPECT_TRUE(c.kept(aside));
        else
            EXPECT_FALSE(fs::exists(fs::symlink_status(aside)));
        // Loading again proves that a regular, readable file has taken the place of the pipe,
        // folder or link.
        auto loaded = load_settings(services);
        ASSERT_TRUE(loaded) << loaded.error_text();
        EXPECT_EQ(*loaded, first_run());
    }
}

TEST_F(SettingsFileTest, ChangeSettingsKeepsTheOtherMembers)
{
    AppSettings settings = first_run();
    // Not the default theme, so a change that began from a fresh record and not from the saved one
    // would lose it.
    settings.theme = "light";
    ASSERT_TRUE(save_settings(services, settings));
    ASSERT_TRUE(change_settings(services, [](AppSettings& s) { s.selected_device_udid = "00008101-ABC"; }));
    auto loaded = load_settings(services);
    ASSERT_TRUE(loaded);
    settings.selected_device_udid = "00008101-ABC";
    EXPECT_EQ(*loaded, settings);
}

}  // namespace
}  // namespace dravin
