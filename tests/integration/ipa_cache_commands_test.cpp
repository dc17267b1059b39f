// The IPA cache and exports commands through dravin-headless, as the page calls them: real
// IPA files made here, links out of the downloads folder that only reads follow, and the
// exports folder shown by a stand-in file manager on a private D-Bus session.

#include "fakes/ipa_builder.h"
#include "fakes/keyring_session.h"
#include "integration/headless_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HeadlessHarness;

// Each test drives the program through complete sessions: run() writes the requests to a file,
// starts a new process on it and reads the answers back. Nothing but the files on disk carries
// over from one session to the next, so settings saved between two runs take effect in the second.
class IpaCacheCommands : public ::testing::Test {
protected:
    // Runs one headless session over the requests (wrapped by `wrap`, a shell prefix) and
    // answers the answer lines by request id.
    std::map<int, json> run(const std::vector<json>& requests, const std::string& prefix = "")
    {
        // Numbers the files of each session, requests-0.txt and answers-0.txt first, so a later
        // run does not overwrite an earlier one and both can be inspected after a failure.
        int run = runs_++;
        fs::path input = harness.root() / ("requests-" + std::to_string(run) + ".txt");
        fs::path output = harness.root() / ("answers-" + std::to_string(run) + ".txt");
        {
            // The inner block closes the stream, which flushes the requests to disk before the
            // shell opens the file.
            std::ofstream file(input, std::ios::binary);
            for (const auto& request : requests)
                file << request.dump() << '\n';
        }
        // The prefix stands directly before the program's path, so it must end with a space or an
        // operator. The redirections at the end then belong to the prefix command, and the program
        // inherits them from it. Each path is quoted because folder names may hold spaces.
        std::string command = prefix + shell_quote(testing::headless_binary().string()) + " --data-dir " +
                              shell_quote(harness.data_dir().string()) + " --home " +
                              shell_quote(harness.home_dir().string()) + " --tools-dir " +
                              shell_quote(harness.tools_dir().string()) + " < " + shell_quote(input.string()) + " > " +
                              shell_quote(output.string());
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::map<int, json> answers;
        std::ifstream file(output);
        for (std::string line; std::getline(file, line);) {
            auto answer = json::parse(line);
            // Lines without an id, such as events, are skipped. If an id came twice, the later
            // line would win.
            if (answer.contains("id"))
                answers[answer["id"].get<int>()] = answer;
        }
        return answers;
    }
    // Without arguments the request carries an empty object, not null.
    static json call(int id, const char* command, json args = json::object())
    {
        return {{"id", id}, {"cmd", command}, {"args", std::move(args)}};
    }
    json settings()
    {
        auto answers = run({call(1, "get_settings")});
        return answers[1].value("value", json());
    }
    // Written as the file itself: save_settings would need a Secret Service for the key.
    void save(const json& settings)
    {
        // Only the two folders are taken from the given settings. The other values are fixed, so
        // changing another field in the argument has no effect.
        json file = {{"downloads_dir", settings["downloads_dir"]}, {"exports_dir", settings["exports_dir"]},
                     {"theme", "dark"}, {"auto_update", true}, {"ipatool_keychain_mode", "random"}};
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the next run starts.
        std::ofstream(harness.data_dir() / "settings.json", std::ios::trunc) << file.dump(2);
    }

    HeadlessHarness harness;
    int runs_ = 0;
};

// A failed ASSERT leaves only this helper, and the calling test goes on. The void return type is
// what allows ASSERT here.
void write_ipa(const fs::path& path, const json& info)
{
    ASSERT_TRUE(testing::write_zip(path, testing::app_ipa("App", info))) << path;
}

// The epoch of file_clock is up to the library, so Unix seconds have to go through from_sys and
// cannot be used as a raw count. last_write_time follows links, so for a link this would change
// the target.
void set_mtime(const fs::path& path, std::int64_t unix_seconds)
{
    fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_seconds))));
}

TEST_F(IpaCacheCommands, ListSizeDeleteAndClearStayInsideTheFolder)
{
    // The folder is asked from the program itself, so the test does not repeat its default path.
    fs::path downloads = settings().value("downloads_dir", "");
    ASSERT_FALSE(downloads.empty());
    fs::create_directories(downloads);
    fs::path outside = harness.root() / "outside";
    fs::create_directories(outside);
    write_ipa(outside / "Secret.ipa", {{"CFBundleIdentifier", "com.outside"}});

    write_ipa(downloads / "Game.ipa", {{"CFBundleIdentifier", "com.game"}, {"CFBundleDisplayName", "Игра"},
                                       {"CFBundleShortVersionString", "2.1"}, {"MinimumOSVersion", "15.0"}});
    // Nine bytes that are no archive, under an upper-case extension. It must still be listed, with
    // its size and time but null for everything that would come from inside the IPA.
    std::ofstream(downloads / "Broken.IPA") << "not a zip";
    std::ofstream(downloads / "Partial.ipa.tmp") << std::string(100, 'p');
    std::ofstream(downloads / "notes.txt") << "keep";
    // A folder with an .ipa name, which neither the list nor clearing may take for a file or look
    // into.
    fs::create_directories(downloads / "Folder.ipa");
    std::ofstream(downloads / "Folder.ipa" / "Inner.ipa") << "inner";
    // Links: to a file (listed through the link, counted, removed as a link), to a folder and
    // to nothing (neither is a file: left alone).
    fs::create_symlink(outside / "Secret.ipa", downloads / "Link.ipa");
    std::ofstream(outside / "partial") << std::string(40, 'q');
    fs::create_symlink(outside / "partial", downloads / "Linked.ipa.tmp");
    fs::create_directories(outside / "folder");
    std::ofstream(outside / "folder" / "Deep.ipa") << "deep";
    fs::create_symlink(outside / "folder", downloads / "FolderLink.ipa");
    fs::create_symlink(outside / "gone.ipa", downloads / "Dangling.ipa");
    // Three distinct times fix the expected order, newest first: 200, 150, 100 in the last digits.
    // The middle one is set on the link's target, since the link is listed with the time of the
    // file it points to.
    set_mtime(downloads / "Game.ipa", 1'700'000'200);
    set_mtime(outside / "Secret.ipa", 1'700'000'150);
    set_mtime(downloads / "Broken.IPA", 1'700'000'100);
    // Taken now because Game.ipa is deleted later in the test.
    const auto game_size = fs::file_size(downloads / "Game.ipa");
    const auto secret_size = fs::file_size(outside / "Secret.ipa");

    auto answers = run({call(1, "list_cached_ipas"), call(2, "get_cache_size")});
    ASSERT_TRUE(answers[1].value("ok", false)) << answers[1].dump();
    // The link keeps its own name and path, while its bundle id, size and time come from the
    // target. Unfinished .ipa.tmp files are absent here although the cache size counts them.
    json want = json::array({
        {{"filename", "Game.ipa"}, {"path", (downloads / "Game.ipa").string()}, {"bundle_id", "com.game"},
         {"name", "Игра"}, {"version", "2.1"}, {"size", game_size}, {"modified_at", 1'700'000'200}},
        {{"filename", "Link.ipa"}, {"path", (downloads / "Link.ipa").string()}, {"bundle_id", "com.outside"},
         {"name", nullptr}, {"version", nullptr}, {"size", secret_size}, {"modified_at", 1'700'000'150}},
        {{"filename", "Broken.IPA"}, {"path", (downloads / "Broken.IPA").string()}, {"bundle_id", nullptr},
         {"name", nullptr}, {"version", nullptr}, {"size", 9}, {"modified_at", 1'700'000'100}},
    });
    EXPECT_EQ(answers[1]["value"], want) << "no iPhone: compatibility is left out";
    // Beside the two real IPA files this adds 9 for Broken.IPA, 100 for Partial.ipa.tmp and 40 for
    // the file behind Linked.ipa.tmp.
    EXPECT_EQ(answers[2]["value"], game_size + secret_size + 9 + 100 + 40)
        << "linked files count; the folders, the dangling link and other files do not";

    // Requests 1 to 6 are names refused as such, whether or not a file exists. The fourth gives
    // its length, 8 + 1 + 4 = 13, because a plain C string would end at the zero byte and become
    // the valid name "Game.ipa". The ninth has spaces around the name, which are trimmed before
    // the file is looked up.
    answers = run({
        call(1, "delete_cached_ipa", {{"input", {{"filename", "../outside/Secret.ipa"}}}}),
        call(2, "delete_cached_ipa", {{"input", {{"filename", "Folder.ipa/Inner.ipa"}}}}),
        call(3, "delete_cached_ipa", {{"input", {{"filename", "sub\\Game.ipa"}}}}),
        call(4, "delete_cached_ipa", {{"input", {{"filename", std::string("Game.ipa\0.txt", 13)}}}}),
        call(5, "delete_cached_ipa", {{"input", {{"filename", "C:Game.ipa"}}}}),
        call(6, "delete_cached_ipa", {{"input", {{"filename", "notes.txt"}}}}),
        call(7, "delete_cached_ipa", {{"input", {{"filename", "Link.ipa"}}}}),
        call(8, "delete_cached_ipa", {{"input", {{"filename", "Missing.ipa"}}}}),
        call(9, "delete_cached_ipa", {{"input", {{"filename", "  Game.ipa  "}}}}),
        call(10, "delete_cached_ipa", {{"input", {{"filename", "FolderLink.ipa"}}}}),
        call(11, "delete_cached_ipa", {{"input", {{"filename", "Dangling.ipa"}}}}),
    });
    for (int id = 1; id <= 6; ++id)
        EXPECT_EQ(answers[id].value("error", ""), "Некорректное имя IPA-файла") << id;
    // The whole answer is compared, so a successful delete must carry an explicit null value.
    for (int id : {7, 9})
        EXPECT_EQ(answers[id], json({{"id", id}, {"ok", true}, {"value", nullptr}})) << id;
    // Nothing was deleted for these, and the answer says so.
    const std::pair<int, const char*> not_deleted[] = {
        {8, "В кэше нет файла «Missing.ipa»"},
        {10, "В кэше нет файла «FolderLink.ipa»"},
        {11, "В кэше нет файла «Dangling.ipa»"},
    };
    for (const auto& [id, text] : not_deleted)
        EXPECT_EQ(answers[id], json({{"id", id}, {"ok", false}, {"error", text}})) << id;
    EXPECT_FALSE(fs::exists(downloads / "Game.ipa"));
    // exists() follows links and would report on the target. symlink_status looks at the link
    // itself, which is what has to be gone.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(downloads / "Link.ipa"))) << "the link itself is deleted";
    EXPECT_TRUE(fs::exists(outside / "Secret.ipa")) << "never what it points to";
    EXPECT_TRUE(fs::is_symlink(downloads / "FolderLink.ipa")) << "a link to a folder is not a cached file";
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(downloads / "Dangling.ipa"))) << "nor is a link to nothing";

    // What is left to clear is Broken.IPA and the two .ipa.tmp entries, 149 bytes in all, so a
    // size of 0 shows that all three went.
    answers = run({call(1, "clear_cache"), call(2, "get_cache_size"), call(3, "list_cached_ipas")});
    EXPECT_EQ(answers[1]["value"], nullptr) << answers[1].dump();
    EXPECT_EQ(answers[2]["value"], 0);
    EXPECT_EQ(answers[3]["value"], json::array());
    EXPECT_FALSE(fs::exists(downloads / "Broken.IPA"));
    EXPECT_FALSE(fs::exists(downloads / "Partial.ipa.tmp"));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(downloads / "Linked.ipa.tmp"))) << "the link is cleared";
    EXPECT_TRUE(fs::exists(downloads / "notes.txt"));
    EXPECT_TRUE(fs::exists(downloads / "Folder.ipa" / "Inner.ipa"));
    EXPECT_TRUE(fs::is_symlink(downloads / "FolderLink.ipa"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(downloads / "Dangling.ipa")));
    for (const char* name : {"Secret.ipa", "partial", "folder/Deep.ipa"})
        EXPECT_TRUE(fs::exists(outside / name)) << "nothing outside the folder is touched: " << name;
}

TEST_F(IpaCacheCommands, MissingAndUnusableFolders)
{
    // This run comes before the folder is removed, because it is what supplies the default path.
    auto stored = settings();
    fs::path downloads = stored.value("downloads_dir", "");
    // Without a settings file every load makes the default folders again.
    save(stored);
    fs::remove_all(downloads);
    auto answers = run({call(1, "list_cached_ipas"), call(2, "get_cache_size"), call(3, "clear_cache"),
                        call(4, "delete_cached_ipa", {{"input", {{"filename", "A.ipa"}}}})});
    // The two reading commands treat a missing folder as an empty cache, while the two deleting
    // ones must answer with an error naming the path.
    EXPECT_EQ(answers[1]["value"], json::array());
    EXPECT_EQ(answers[2]["value"], 0);
    // A folder that vanished had nothing removed from it: neither is answered as done.
    const std::string missing = "Папка кэша IPA не найдена: " + downloads.string();
    EXPECT_EQ(answers[3].value("error", ""), missing) << answers[3].dump();
    EXPECT_EQ(answers[4].value("error", ""), missing) << answers[4].dump();
    EXPECT_FALSE(fs::exists(downloads)) << "nothing makes the folder again";

    stored["downloads_dir"] = "";
    save(stored);
    answers = run({call(1, "list_cached_ipas"), call(2, "get_cache_size"), call(3, "clear_cache"),
                   call(4, "delete_cached_ipa", {{"input", {{"filename", "A.ipa"}}}})});
    // An empty setting is stricter than a vanished folder: here the list and the size fail as
    // well, and all four give the same advice to correct the setting.
    for (int id = 1; id <= 4; ++id) {
        EXPECT_EQ(answers[id].value("error", ""),
                  "Папка загрузок IPA в настройках должна быть полным путём к папке. Исправьте её на странице "
                  "«Настройки».")
            << id;
    }
}

TEST_F(IpaCacheCommands, ExportsFolderIsShownByTheFileManager)
{
    auto stored = settings();
    fs::path default_exports = harness.home_dir() / "Downloads" / "Dravin";
    auto answers = run({call(1, "get_exports_dir")});
    EXPECT_EQ(answers[1]["value"], default_exports.string()) << answers[1].dump();

    // Cyrillic letters and a space put both the shell quoting and the percent-encoding of the URI
    // to the test.
    fs::path chosen = harness.root() / "мои экспорты";
    // The blanks around the path must be trimmed, as the answer below is compared with the bare
    // path.
    stored["exports_dir"] = "  " + chosen.string() + "  ";
    save(stored);
    // Makes sure the folder is absent, so that its later existence can only come from the open
    // command.
    fs::remove_all(chosen);
    answers = run({call(1, "get_exports_dir")});
    EXPECT_EQ(answers[1]["value"], chosen.string());
    EXPECT_FALSE(fs::exists(chosen)) << "asking for the folder creates nothing";

    fs::path record = harness.root() / "shown.txt";
    fs::path ready = harness.root() / "file-manager-ready";
    fs::path fake = fs::path(testing::headless_binary()).parent_path() / "dravin-fake-file-manager";
    std::string script = shell_quote(fake.string()) + " " + shell_quote(record.string()) + " " +
                         shell_quote(ready.string()) + " & for i in $(seq 500); do [ -e " +
                         shell_quote(ready.string()) + " ] && break; sleep 0.01; done; ";
    // dravin-headless runs as "$0" "$@" inside the session; the stand-in may take the
    // message a moment after the program has answered, so the session waits for the record.
    script += "\"$0\" \"$@\"; status=$?; for i in $(seq 500); do [ -s " + shell_quote(record.string()) +
              " ] && break; sleep 0.01; done; exit $status";
    // bash takes the words after the script as $0 and $@, so the program path that run() appends
    // becomes $0 and its options follow. The script is quoted once more as a whole because it
    // contains quotes of its own.
    answers = run({call(1, "open_exports_folder")}, "dbus-run-session -- bash -c " + shell_quote(script) + " ");
    EXPECT_EQ(answers[1], json({{"id", 1}, {"ok", true}, {"value", nullptr}})) << answers[1].dump();
    EXPECT_TRUE(fs::is_directory(chosen)) << "opening creates the folder";
    std::ifstream shown(record);
    std::string uri;
    std::getline(shown, uri);
    // Only the last folder name is written in encoded form: each Cyrillic letter is two UTF-8
    // bytes, as in %D0%BC for the first, and the space is %20. The root is inserted as it is, so
    // its path must hold no character that needs escaping.
    EXPECT_EQ(uri, "file://" + (harness.root()).string() + "/%D0%BC%D0%BE%D0%B8%20%D1%8D%D0%BA%D1%81%D0%BF%D0%BE%D1%80%D1%82%D1%8B");
}

}  // namespace
}  // namespace dravin
