// The settings, random-key and history commands through dravin-headless, with the real
// libsecret store: against a throwaway gnome-keyring, and with no Secret Service at all.

#include "fakes/keyring_session.h"
#include "integration/headless_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <vector>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessHarness;

// Drives dravin-headless as a child process through the shell: a test writes request lines to a
// file, redirects input and output, and compares the JSON answers afterwards. headless_command
// writes the input and returns the command text, but nothing runs until the test hands that text
// to std::system or run_in_keyring_session. Runs are numbered in the order the commands are built,
// and answers(n) reads the output of number n. The runs of one test share the harness's data and
// home folders, which is how settings pass from one process to the next.
class SettingsCommands : public ::testing::Test {
protected:
    // The shell command of one headless run over `requests` (one line each); its answers go
    // to answers-<n>.txt.
    std::string headless_command(const std::vector<std::string>& requests)
    {
        // Taken when the command is built, not when it runs: the first call in a test gets 0 and
        // is read back with answers(0). The fixture is new for each test, so the count starts
        // again.
        int run = runs_++;
        fs::path input = harness.root() / ("requests-" + std::to_string(run) + ".txt");
        // The stream is closed when the function returns, so the requests are on disk before the
        // shell can open them.
        std::ofstream file(input, std::ios::binary);
        for (const auto& line : requests)
            file << line << '\n';
        // Each path is quoted on its own because a shell reads this text. The redirections belong
        // to this one command, so several commands can be joined with && and still keep separate
        // input and output files.
        return shell_quote(testing::headless_binary().string()) + " --data-dir " + shell_quote(harness.data_dir().string()) +
               " --home " + shell_quote(harness.home_dir().string()) + " < " + shell_quote(input.string()) + " > " +
               shell_quote(answers_file(run).string());
    }
    fs::path answers_file(int run) const { return harness.root() / ("answers-" + std::to_string(run) + ".txt"); }

    // Answers by request id: the whole line, and its value or error parsed.
    std::map<int, std::string> answers(int run) const
    {
        // Keyed by id and not by position, since answers need not come in the order of the
        // requests. An output file that does not exist gives an empty map; looking up an absent id
        // with [] then gives an empty string, which value() and error() cannot parse, so the test
        // fails.
        std::map<int, std::string> lines;
        std::ifstream file(answers_file(run));
        for (std::string line; std::getline(file, line);)
            lines[nlohmann::json::parse(line).at("id").get<int>()] = line;
        return lines;
    }
    // Throws when the answer has no value, so a refused command cannot pass for an empty result.
    static nlohmann::json value(const std::string& line) { return nlohmann::json::parse(line).at("value"); }
    static std::string error(const std::string& line) { return nlohmann::json::parse(line).value("error", "<none>"); }

    std::string save_request(int id, const std::string& mode, const std::string& passphrase_json)
    {
        // The mode goes between quotes, but passphrase_json is pasted as it is: pass null, or a
        // JSON string with its own quotes. The downloads path is not escaped either, so it must
        // hold no quote or backslash.
        return R"({"id":)" + std::to_string(id) + R"(,"cmd":"save_settings","args":{"settings":{"downloads_dir":")" +
               (harness.data_dir() / "downloads").string() + R"(","exports_dir":"","theme":"light","auto_update":true,)"
               R"("ipatool_keychain_mode":")" + mode + R"(","ipatool_keychain_passphrase":)" + passphrase_json + "}}}";
    }

    HeadlessHarness harness;
    int runs_ = 0;
};

TEST_F(SettingsCommands, FirstRunWithoutASecretService)
{
    // Requests 1 and 2 need no password store and must work without one; 3 and 4 need it for the
    // random key. Requests 5 and 6 fail on their arguments: one has no settings at all, the other
    // has settings without a theme.
    std::string run = headless_command({
        R"({"id":1,"cmd":"get_settings","args":{}})",
        R"({"id":2,"cmd":"list_action_history","args":{}})",
        R"({"id":3,"cmd":"get_ipatool_random_passphrase","args":{}})",
        save_request(4, "random", "null"),
        R"({"id":5,"cmd":"save_settings","args":{}})",
        R"({"id":6,"cmd":"save_settings","args":{"settings":{"downloads_dir":"/d","auto_update":true}}})",
    });
    // Nothing creates this socket, so a connection to the session bus fails. The variable is set
    // rather than removed, which keeps the program from falling back to the bus of the desktop the
    // tests run on.
    std::string no_bus = "unix:path=" + (harness.root() / "no-bus").string();
    // env changes the variables for this run alone. The exit code must be 0 although several
    // commands are refused: a refused command is an answer, not a failure of the program.
    ASSERT_EQ(std::system(("env DISPLAY= DBUS_SESSION_BUS_ADDRESS=" + shell_quote(no_bus) + " " + run).c_str()), 0);
    auto lines = answers(0);
    const std::string data = harness.data_dir().string();
    const std::string home = harness.home_dir().string();
    // The whole line is compared, so a default that changes or a field that moves fails here. With
    // no settings.json yet, the folders come from the data and home folders of this run.
    EXPECT_EQ(lines[1], R"({"id":1,"ok":true,"value":{"downloads_dir":")" + data + R"(/downloads","exports_dir":")" + home +
                            R"(/Downloads/Dravin","theme":"dark","auto_update":true,"lite_design":false,)"
                            R"("detailed_errors":false,"lite_static_loaders":true,"lite_reduce_motion":true,)"
                            R"("lite_simple_scrolling":true,"lite_disable_blur":true,"lite_disable_shadows":true,)"
                            R"("lite_flat_backgrounds":true,"ipatool_keychain_mode":"random",)"
                            R"("ipatool_keychain_passphrase":null,"selected_device_udid":null}})");
    // The exports folder exists on disk by the end of the run, although no save succeeded.
    EXPECT_TRUE(fs::is_directory(harness.home_dir() / "Downloads" / "Dravin"));
    EXPECT_EQ(lines[2], R"({"id":2,"ok":true,"value":[]})");
    // Only the start is fixed; the rest is the reason, whose wording this test leaves open.
    EXPECT_TRUE(error(lines[3]).starts_with("Ошибка хранилища паролей: ")) << lines[3];
    EXPECT_TRUE(error(lines[4]).starts_with("Ошибка хранилища паролей: ")) << lines[4];
    // The save in random mode failed on the password store, and it must not leave a settings file
    // behind.
    EXPECT_FALSE(fs::exists(harness.data_dir() / "settings.json"));
    EXPECT_EQ(error(lines[5]), "command save_settings missing required key settings");
    EXPECT_EQ(error(lines[6]), "invalid args `settings` for command `save_settings`: missing field `theme`");
}

TEST_F(SettingsCommands, KeysLiveInTheDesktopKeyringAcrossRestarts)
{
    // The random key is read on the blocking pool, so a command sent after it may run first:
    // each run ends with it, or has it alone.
    std::string first = headless_command({R"({"id":1,"cmd":"get_ipatool_random_passphrase","args":{}})"});
    // The first save has blanks around the key, which must be kept. In the second the raw string
    // carries a backslash and a t, which JSON reads as a tab, so the key is nothing but blanks and
    // must be refused. The last request asks for the random key while the mode is custom.
    std::string custom = headless_command({
        save_request(2, "custom", R"("  my own key ")"),
        save_request(5, "custom", R"(" \t ")"),
        R"({"id":3,"cmd":"get_settings","args":{}})",
        R"({"id":4,"cmd":"get_ipatool_random_passphrase","args":{}})",
    });
    // A new process over the same data folder. Its first request shows that the custom key can
    // still be read; the save then goes back to random mode with a passphrase that must not be
    // stored.
    std::string restarted = headless_command({
        R"({"id":1,"cmd":"get_settings","args":{}})",
        save_request(2, "random", R"("dropped")"),
        R"({"id":3,"cmd":"get_ipatool_random_passphrase","args":{}})",
    });
    std::string renewing = headless_command({
        R"({"id":4,"cmd":"regenerate_ipatool_random_passphrase","args":{}})",
        R"({"id":5,"cmd":"get_ipatool_random_passphrase","args":{}})",
    });
    // The four runs share one keyring session, because a key can only be found again after a
    // restart if the keyring outlives the process that stored it. && stops at the first run that
    // fails, and the exit code then shows it.
    ASSERT_EQ(run_in_keyring_session(harness.root(),
                                     first + " && " + custom + " && " + restarted + " && " + renewing),
              0);

    auto before = answers(0);
    // Run 0 holds only id 1, the key made before any settings were saved. It is the value the
    // later runs are measured against.
    std::string key = value(before[1]).get<std::string>();
    // merge keeps the entry already present when two ids are equal, so the ids must differ between
    // the runs: 1 in run 0, and 2 to 5 in run 1.
    before.merge(answers(1));
    EXPECT_EQ(key.size(), 36u);
    EXPECT_EQ(before[2], R"({"id":2,"ok":true,"value":null})");
    EXPECT_EQ(before[5], R"({"id":5,"ok":false,"error":"Укажите свой ключ ipatool или выберите режим «Рандом»"})");
    EXPECT_EQ(value(before[3]).at("ipatool_keychain_passphrase"), "  my own key ") << "the refused save changed nothing";
    EXPECT_EQ(value(before[3]).at("theme"), "light");
    EXPECT_EQ(before[4], R"({"id":4,"ok":false,"error":"Случайный ключ доступен только в режиме «Рандом»"})");

    auto after = answers(2);
    // Again no id is shared: run 2 has 1 to 3 and run 3 has 4 and 5.
    after.merge(answers(3));
    EXPECT_EQ(value(after[1]).at("ipatool_keychain_passphrase"), "  my own key ") << "the protection key outlives the process";
    EXPECT_EQ(after[2], R"({"id":2,"ok":true,"value":null})");
    // The random key survived the time in custom mode as well: run 1 saved a custom key, run 2
    // returned to random, and the key of run 0 is back.
    EXPECT_EQ(value(after[3]).get<std::string>(), key) << "the same key after a restart";
    std::string renewed = value(after[4]).get<std::string>();
    EXPECT_NE(renewed, key);
    // The renewed key must be the one later reads return, not just a new text in one answer.
    EXPECT_EQ(value(after[5]).get<std::string>(), renewed);

    std::ifstream file(harness.data_dir() / "settings.json");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    // The file has a space after the colon, unlike the answer lines. null shows that the "dropped"
    // passphrase sent with random mode was not written.
    EXPECT_NE(text.find(R"("ipatool_keychain_passphrase": null)"), std::string::npos) << text;
}

TEST_F(SettingsCommands, CustomPassphraseIsStoredProtected)
{
    std::string run = headless_command({save_request(1, "custom", R"("visible-secret")")});
    ASSERT_EQ(run_in_keyring_session(harness.root(), run), 0);
    EXPECT_EQ(answers(0)[1], R"({"id":1,"ok":true,"value":null})");
    std::ifstream file(harness.data_dir() / "settings.json");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    // The key is looked for as plain bytes in the whole file, so it would be found under any
    // field.
    EXPECT_EQ(text.find("visible-secret"), std::string::npos);
    // The searched text stops after the prefix and leaves the string open, since what follows is
    // the protected value.
    EXPECT_NE(text.find(R"("ipatool_keychain_passphrase": "dravin-secretbox:v1:)"), std::string::npos) << text;
    // The mask leaves out bits beyond the nine for owner, group and others. What remains must be
    // exactly 0600: the owner reads and writes, nobody else does either.
    EXPECT_EQ(fs::status(harness.data_dir() / "settings.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A save_settings request with the two folders given and the other fields as the page sends.
std::string folders_request(int id, const std::string& downloads, const std::string& exports)
{
    nlohmann::json settings = {{"downloads_dir", downloads}, {"exports_dir", exports}, {"theme", "dark"},
                               {"auto_update", true}, {"ipatool_keychain_mode", "random"}};
    return nlohmann::json{{"id", id}, {"cmd", "save_settings"}, {"args", {{"settings", settings}}}}.dump();
}

std::string file_text(const fs::path& path)
{
    // A missing file reads as an empty text, so a comparison fails and prints it rather than
    // throwing.
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

// Folder values that cannot be meant as written are refused, naming the field, before
// anything is made: nothing appears under the working folder, settings.json keeps the last
// good save whole, and the random key is not created by a refused save.
TEST_F(SettingsCommands, FolderValuesAreCheckedBeforeAnythingIsMade)
{
    // The program is started in this empty folder. If a relative value were used as it stands, its
    // folder would appear here.
    const fs::path work = harness.root() / "work";
    fs::create_directories(work);
    const fs::path good = harness.root() / "cache";
    fs::create_directories(good);
    const fs::path link = harness.root() / "cache-link";
    fs::create_directory_symlink(good, link);
    const fs::path plain_file = harness.root() / "a-file";
    // The temporary stream is closed at the end of the statement, so the file is there before any
    // run starts.
    std::ofstream(plain_file) << "x";
    // Not created here: the accepted save has to make it, which is checked after the runs.
    const std::string exports = (harness.root() / "exports").string();
    // Root may write anywhere by its permission bits; a process folder refuses even root.
    const std::string unwritable = "/proc/1";

    const std::string downloads_relative =
        "Папка «Кэш IPA» должна быть указана полным путём, начиная с «/». Выберите папку заново.";
    const std::string exports_relative =
        "Папка «Экспорт IPA» должна быть указана полным путём, начиная с «/». Выберите папку заново.";
    const std::string downloads_control = "В пути папки «Кэш IPA» есть недопустимый символ. Выберите папку заново.";
    const std::string exports_control = "В пути папки «Экспорт IPA» есть недопустимый символ. Выберите папку заново.";
    struct Case {
        const char* name;
        std::string downloads;
        std::string exports;
        std::string want;  // the error, or "" for a save that succeeds
    };
    // The accepted case comes first, so the refused ones have a good save to damage. The NUL
    // strings need their lengths, or they would end at the NUL: "rel\0tail" is 3 + 1 + 4 = 8
    // bytes. That value is relative too, yet the control character is what must be reported. A
    // leading blank makes a full path count as relative, since it no longer starts with "/". The
    // bytes c2 85 are U+0085 in UTF-8, a control character that a check of single bytes below 0x20
    // would miss.
    const std::vector<Case> cases = {
        {"a link to a folder", link.string(), exports, ""},
        {"a relative downloads folder", "относительная/папка", exports, downloads_relative},
        {"a relative exports folder", good.string(), "rel/exports", exports_relative},
        {"spaces before a folder", " " + good.string(), exports, downloads_relative},
        {"a NUL byte", std::string("rel\0tail", 8), exports, downloads_control},
        {"a NUL byte in a full path", good.string() + std::string("\0/x", 3), exports, downloads_control},
        {"an escape in the exports folder", good.string(), exports + "\x1b[0m", exports_control},
        {"a C1 control", good.string() + "\xc2\x85", exports, downloads_control},
        {"a file", plain_file.string(), exports, "Вместо папки «Кэш IPA» указан файл. Выберите папку."},
        {"a file as exports folder", good.string(), plain_file.string(),
         "Вместо папки «Экспорт IPA» указан файл. Выберите папку."},
        {"an unwritable folder", unwritable, exports, "В папку «Кэш IPA» нельзя записывать файлы. Выберите другую папку."},
        {"a folder under a file", (plain_file / "sub").string(), exports,
         "Не удалось создать папку «Кэш IPA»: Not a directory (os error 20)"},
    };
    std::vector<std::string> requests;
    // Case i gets id i + 1. The twelve cases take 1 to 12, well clear of the 100 used for the read
    // at the end.
    for (std::size_t i = 0; i < cases.size(); ++i)
        requests.push_back(folders_request(static_cast<int>(i + 1), cases[i].downloads, cases[i].exports));
    requests.push_back(R"({"id":100,"cmd":"get_settings","args":{}})");
    std::string first = headless_command(requests);
    // Every folder field blank: the downloads folder stays blank, the exports one is the default.
    std::string blank = headless_command({folders_request(1, "", " \t "), R"({"id":2,"cmd":"get_settings","args":{}})"});
    // cd is joined to the runs with &&, so both start in the empty folder and neither starts if it
    // cannot be entered.
    ASSERT_EQ(run_in_keyring_session(harness.root(), "cd " + shell_quote(work.string()) + " && " + first + " && " + blank), 0);

    auto lines = answers(0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // If the answer is missing, [] puts in an empty string, which matches no expected line.
        const std::string& line = lines[static_cast<int>(i + 1)];
        if (cases[i].want.empty())
            EXPECT_EQ(line, R"({"id":)" + std::to_string(i + 1) + R"(,"ok":true,"value":null})");
        else
            EXPECT_EQ(error(line), cases[i].want) << line;
    }
    // The path of the link itself is kept, not the folder it leads to.
    EXPECT_EQ(value(lines[100]).at("downloads_dir"), link.string()) << "the refused saves changed nothing";
    EXPECT_EQ(value(lines[100]).at("exports_dir"), exports);
    EXPECT_TRUE(fs::is_directory(exports));
    EXPECT_TRUE(fs::is_empty(work)) << "nothing made under the working folder";
    EXPECT_FALSE(fs::exists(plain_file / "sub"));

    auto after = answers(1);
    EXPECT_EQ(after[1], R"({"id":1,"ok":true,"value":null})");
    // The two blank fields end differently: the downloads folder stays empty, while the exports
    // folder, given as blanks and a tab, reads back as the default under the home folder.
    EXPECT_EQ(value(after[2]).at("downloads_dir"), "");
    EXPECT_EQ(value(after[2]).at("exports_dir"), (harness.home_dir() / "Downloads" / "Dravin").string());
    EXPECT_TRUE(fs::is_empty(work));
    std::string text = file_text(harness.data_dir() / "settings.json");
    // The comma is part of the searched text: another field must follow the empty one.
    EXPECT_NE(text.find(R"("downloads_dir": "",)"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("}")) << "written whole";
}

// A settings.json the reader refuses is kept aside by the next save under a name of its own,
// so a hand-edited file with one typo is not lost; a refused save moves nothing.
TEST_F(SettingsCommands, ARefusedSettingsFileIsKeptAsideByTheNextSave)
{
    const fs::path file = harness.data_dir() / "settings.json";
    // The last value is cut to "tru", so this is not valid JSON at all.
    const std::string typo = "{\"downloads_dir\": \"/d\", \"theme\": \"dark\", \"auto_update\": tru}";
    // Well formed apart from the theme being given twice. It has to be refused as well, rather
    // than read with one of the two values picked.
    const std::string repeated = "{\"theme\": \"dark\", \"theme\": \"light\", \"downloads_dir\": \"/d\", \"auto_update\": true}";
    // The broken files wait outside the data folder. The script copies them in between the runs,
    // because the test itself cannot step in once the keyring session has started.
    const fs::path typo_file = harness.root() / "typo.json";
    const fs::path repeated_file = harness.root() / "repeated.json";
    std::ofstream(typo_file, std::ios::binary) << typo;
    std::ofstream(repeated_file, std::ios::binary) << repeated;
    const std::string downloads = (harness.root() / "cache").string();
    const std::string exports = (harness.root() / "exports").string();

    std::string refused = headless_command({R"({"id":1,"cmd":"get_settings","args":{}})",
                                            folders_request(2, "relative", exports)});
    // The same request is built twice on purpose: each call takes its own run number, so the
    // answers end up in files 1 and 2.
    std::string first = headless_command({folders_request(1, downloads, exports)});
    std::string second = headless_command({folders_request(1, downloads, exports)});
    auto copy = [&](const fs::path& from) { return "cp " + shell_quote(from.string()) + " " + shell_quote(file.string()); };
    // The order matters: the broken file goes in, the refused run follows, and its result is
    // copied out before the first good save moves it. Then the second broken file overwrites the
    // good one, and the last run has to find another free name for it.
    std::string script = copy(typo_file) + " && " + refused + " && cp " + shell_quote(file.string()) + " " +
                         shell_quote((harness.root() / "after-refused.json").string()) + " && " + first + " && " +
                         copy(repeated_file) + " && " + second;
    ASSERT_EQ(run_in_keyring_session(harness.root(), script), 0);

    auto before = answers(0);
    EXPECT_TRUE(error(before[1]).starts_with("Повреждён файл настроек: ")) << before[1];
    EXPECT_EQ(error(before[2]),
              "Папка «Кэш IPA» должна быть указана полным путём, начиная с «/». Выберите папку заново.");
    EXPECT_EQ(file_text(harness.root() / "after-refused.json"), typo) << "a refused save moves nothing";
    EXPECT_EQ(answers(1)[1], R"({"id":1,"ok":true,"value":null})");
    EXPECT_EQ(answers(2)[1], R"({"id":1,"ok":true,"value":null})");

    // The first file takes the plain name. The second finds it in use and gets ".1", so neither
    // overwrites the other. No ".2" may exist, which shows that reading and the refused save kept
    // no copies of their own.
    EXPECT_EQ(file_text(harness.data_dir() / "settings.json.corrupt"), typo);
    EXPECT_EQ(file_text(harness.data_dir() / "settings.json.corrupt.1"), repeated);
    EXPECT_FALSE(fs::exists(harness.data_dir() / "settings.json.corrupt.2"));
    std::string saved = file_text(file);
    EXPECT_NE(saved.find("\"downloads_dir\": \"" + downloads + "\""), std::string::npos) << saved;
}

TEST_F(SettingsCommands, HistoryOfTheSelectedDevice)
{
    // Both files are written before the program starts, and each temporary stream is closed at the
    // end of its statement. The selected device is U1.
    std::ofstream(harness.data_dir() / "settings.json") << R"({"downloads_dir": "/d", "theme": "dark",
        "auto_update": true, "ipatool_keychain_mode": "random", "selected_device_udid": "U1"})";
    std::ofstream(harness.data_dir() / "cache.json") << R"({"action_history": [
        {"id": "a", "device_udid": "U2", "title": "A", "subtitle": "", "status": "done", "kind": "install", "finished_at": 3},
        {"id": "b", "account_email": "x@y.z", "device_udid": "U1", "title": "B", "subtitle": "1", "status": "failed",
         "kind": "export", "finished_at": 1},
        {"id": "c", "device_udid": "U1", "title": "C", "subtitle": "", "status": "done", "kind": "install", "finished_at": 2}]})";
    std::string run = headless_command({R"({"id":1,"cmd":"list_action_history","args":{}})"});
    ASSERT_EQ(std::system(run.c_str()), 0);
    // Entry a belongs to U2 and is left out, although it finished last. Of the two for U1, c with
    // finished_at 2 comes before b with 1, while the file has them the other way round. An
    // account_email that is absent from an entry stays absent from the answer and is not sent as
    // null.
    EXPECT_EQ(answers(0)[1],
              R"({"id":1,"ok":true,"value":[{"id":"c","device_udid":"U1","title":"C","subtitle":"","status":"done",)"
              R"("kind":"install","finished_at":2},{"id":"b","account_email":"x@y.z","device_udid":"U1","title":"B",)"
              R"("subtitle":"1","status":"failed","kind":"export","finished_at":1}]})");
}

}  // namespace
}  // namespace dravin
