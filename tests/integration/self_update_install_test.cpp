// install_downloaded_update through the harness, as the Settings page and the update banner
// call it: nothing starts unless the vendor signed it, and a start ends the program with 0.

#include "integration/headless_harness.h"

#include "fakes/release_signing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>
#include <sys/stat.h>

namespace dravin {
namespace {

using testing::appears_within;
using testing::HeadlessHarness;
using testing::ReleaseKeys;

// Building the request as JSON escapes quotes and backslashes in the path and keeps the request on
// one line. The id is always 1.
std::string install_request(const std::filesystem::path& path)
{
    return nlohmann::json{{"id", 1}, {"cmd", "install_downloaded_update"}, {"args", {{"path", path.string()}}}}.dump();
}

// Gives the first line that has an id and skips event lines. With no such line it gives null, on
// which the callers' value() throws, so a missing answer fails the test.
nlohmann::json answer_of(const testing::HeadlessRun& run)
{
    for (const auto& line : run.lines) {
        auto value = nlohmann::json::parse(line);
        if (value.contains("id"))
            return value;
    }
    return nullptr;
}

TEST(SelfUpdateInstall, RefusalsStartNothing)
{
    HeadlessHarness harness;
    ReleaseKeys keys = ReleaseKeys::make();
    auto marker = harness.root() / "marker";
    // The release leaves a trace when it runs: if any row started it, the marker would exist at
    // the end.
    std::string program = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
    auto unsigned_file = harness.root() / "DravinSetup";
    std::ofstream(unsigned_file, std::ios::binary) << program;
    auto other_key_file = harness.root() / "OtherSetup";
    // A correct signature over the same program, but from a key pair made just for this line, so
    // it differs from the key the harness is given.
    std::ofstream(other_key_file, std::ios::binary) << ReleaseKeys::make().sign(program);
    // Signs with the accepted key, so that the version or the purpose is the only reason left to
    // refuse the file.
    auto signed_as = [&](const char* name, std::string_view version, std::string_view purpose) {
        auto file = harness.root() / name;
        std::ofstream(file, std::ios::binary) << keys.sign(program, version, purpose);
        return file;
    };
    auto fifo = harness.root() / "FifoSetup";
    // Nothing ever opens this FIFO for writing, so an ordinary blocking open for reading would
    // wait forever and the run would never answer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* name;
        std::filesystem::path path;
        std::string keys_option;
        std::string error;
    };
    const std::string refusal = "Обновление отклонено: файл не подписан разработчиком Dravin.";
    const Case cases[] = {
        {"no such file", harness.root() / "missing", "--update-keys " + keys.public_hex(), "Файл обновления не найден"},
        {"a folder", harness.root(), "--update-keys " + keys.public_hex(), refusal},
        {"unsigned", unsigned_file, "--update-keys " + keys.public_hex(), refusal},
        {"another key", other_key_file, "--update-keys " + keys.public_hex(), refusal},
        {"a build without vendor keys", other_key_file, "", refusal},
        {"a FIFO answers at once", fifo, "--update-keys " + keys.public_hex(), refusal},
        {"signed for another purpose", signed_as("PurposeSetup", "1.0.2", std::string_view("Dravin\0", 7)),
         "--update-keys " + keys.public_hex(), refusal},
        {"the running version", signed_as("EqualSetup", "1.0.1", testing::release_purpose),
         "--update-keys " + keys.public_hex(), "Обновление отклонено: версия 1.0.1 не новее установленной 1.0.1."},
        {"the same version written longer", signed_as("PaddedSetup", "1.0.1.0", testing::release_purpose),
         "--update-keys " + keys.public_hex(), "Обновление отклонено: версия 1.0.1.0 не новее установленной 1.0.1."},
        {"an older version", signed_as("OlderSetup", "0.9.12", testing::release_purpose),
         "--update-keys " + keys.public_hex(), "Обновление отклонено: версия 0.9.12 не новее установленной 1.0.1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = harness.run({install_request(c.path)}, c.keys_option);
        // A refusal is an ordinary answer: the program carries on and ends normally when its input
        // does.
        EXPECT_EQ(run.exit_code, 0);
        auto answer = answer_of(run);
        // The default is true, so an answer without "ok" fails as well.
        EXPECT_EQ(answer.value("ok", true), false);
        EXPECT_EQ(answer.value("error", ""), c.error);
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(SelfUpdateInstall, SignedInstallerStartsAndTheProgramEnds)
{
    HeadlessHarness harness;
    ReleaseKeys keys = ReleaseKeys::make();
    auto marker = harness.root() / "marker";
    auto release = harness.root() / "DravinSetup";
    std::ofstream(release, std::ios::binary) << keys.sign("#!/bin/sh\necho \"$1\" > '" + marker.string() + "'\n");

    // A later request is never answered: the program ends once the release has started.
    auto run = harness.run({install_request(release), R"({"id":2,"cmd":"get_app_version_info","args":{}})"},
                           "--update-keys " + keys.public_hex());
    // The exit code matches that of a normal end, so the missing answers below are what show that
    // the program stopped early.
    EXPECT_EQ(run.exit_code, 0);
    bool answered_install = false;
    for (const auto& line : run.lines)
        answered_install = answered_install || line.find("\"id\":1") != std::string::npos;
    // The install request itself gets no answer either when it succeeds; a caller sees the program
    // end instead.
    EXPECT_FALSE(answered_install);
    // The release runs as a process of its own and may not have written the marker yet when the
    // program has ended, hence the wait.
    ASSERT_TRUE(appears_within(marker, std::chrono::seconds(10)));
}

TEST(SelfUpdateInstall, ReplacementIntoAFolderThatCannotTakeItKeepsTheProgramRunning)
{
    HeadlessHarness harness;
    ReleaseKeys keys = ReleaseKeys::make();
    // The program's own folder is read-only, as the package's is to its user: for root a
    // read-only mount in a namespace of the run's own, for anyone else the mode.
    auto app = harness.root() / "app";
    std::filesystem::create_directories(app);
    // A copy is run, so that the folder made read-only holds nothing but this test's own file.
    std::filesystem::copy_file(testing::headless_binary(), app / "dravin-headless");
    std::string launcher;
    std::string system_text = "Permission denied (os error 13)";
    if (::geteuid() == 0) {
        // Root ignores the folder's mode, so a mount is needed, and containers often forbid one.
        // This tries it first and skips the test if it fails.
        if (std::system("unshare --mount true 2>/dev/null") != 0)
            GTEST_SKIP() << "root without mount namespaces: no folder is read-only to it";
        // sh takes the folder as $0 and the harness command as "$@". The folder is mounted
        // read-only over itself, private to the namespace, so the rest of the system does not see
        // it. With exec the program takes the shell's place and its exit code comes through
        // unchanged.
        launcher = "unshare --mount --propagation private sh -c 'mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"' '" +
                   app.string() + "'";
        system_text = "Read-only file system (os error 30)";
    } else {
        // Read and execute still let the program be started from the folder, but no file can be
        // created or replaced in it.
        std::filesystem::permissions(app, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    harness.use_binary(app / "dravin-headless", launcher);

    auto marker = harness.root() / "marker";
    auto release = harness.root() / "update.bin";
    std::ofstream(release, std::ios::binary) << keys.sign("#!/bin/sh\ntouch '" + marker.string() + "'\n");
    auto run = harness.run({install_request(release), R"({"id":2,"cmd":"get_app_version_info","args":{}})"},
                           "--update-keys " + keys.public_hex());
    // Given back before the first check, because a failed ASSERT leaves the test at once and the
    // folder's contents could not then be deleted.
    std::filesystem::permissions(app, std::filesystem::perms::owner_all);
    EXPECT_EQ(run.exit_code, 0);
    std::map<int, nlohmann::json> answers;
    for (const auto& line : run.lines) {
        auto value = nlohmann::json::parse(line);
        if (value.contains("id"))
            answers[value["id"].get<int>()] = value;
    }
    // Must stop here on a mismatch: indexing the map below with an absent id would add a null
    // entry.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].value("error", ""), "Не удалось запустить обновление: " + system_text);
    // The program went on and answered the next request.
    EXPECT_EQ(answers[2].value("ok", false), true) << answers[2];
    // A failed replacement may not leave its prepared copy in the data folder.
    EXPECT_FALSE(std::filesystem::exists(harness.data_dir() / "update" / "dravin-update.new"));
    // A release started by mistake would run on its own, so it gets a second to leave its marker
    // before the absence counts.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace dravin
