// dravin-headless over a settings.json that cannot be read as one: a named pipe, a link to a
// device that reads without end, a file this user may not read. The commands answer, the
// program stays small, and the next save keeps what stood there aside.

#include "fakes/keyring_session.h"
#include "integration/live_headless.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessHarness;
using testing::LiveHeadless;
using testing::LiveOptions;

std::string bytes_in(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

TEST(SettingsFileInPlace, TheCommandsAnswerAndTheSaveKeepsTheFileAside)
{
    const std::string original = R"({"downloads_dir": "/d", "theme": "dark", "auto_update": false})";
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> make;
        std::string refusal;  // what get_settings answers before the save
        std::function<bool(const fs::path& aside)> kept;
    };
    const Case cases[] = {
        {"a named pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         "Повреждён файл настроек: a named pipe, not a regular file",
         [](const fs::path& aside) { return fs::is_fifo(fs::symlink_status(aside)); }},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
         "Повреждён файл настроек: a character device, not a regular file",
         [](const fs::path& aside) { return fs::is_symlink(aside) && fs::read_symlink(aside) == "/dev/zero"; }},
        {"a file that cannot be read",
         [&](const fs::path& f) {
             std::ofstream(f, std::ios::binary) << original;
             fs::permissions(f, fs::perms::none);
         },
         "Permission denied (os error 13)",
         [&](const fs::path& aside) {
             return bytes_in(aside) == original && (fs::status(aside).permissions() & fs::perms::all) == fs::perms::none;
         }},
    };
    // A lambda, so a failed ASSERT ends only its case.
    auto run_case = [&](const Case& c) {
        HeadlessHarness harness;
        const fs::path file = harness.data_dir() / "settings.json";
        c.make(file);
        const std::string downloads = (harness.root() / "cache").string();
        LiveOptions options;
        options.args = {"--watcher-periods-ms", "3600000,3600000", "--ota-delay-ms", "3600000"};
        options.launcher = {keyring_session_launcher(harness.root()).string()};
        for (auto& word : testing::without_read_bypass())
            options.launcher.push_back(word);
        // Far above what the program needs, far below a read of /dev/zero into memory.
        // Sanitizers reserve far more address space of their own: the plain build only.
        if (!std::getenv("ASAN_OPTIONS") && !std::getenv("TSAN_OPTIONS"))
            options.address_space_bytes = rlim_t{1536} << 20;
        LiveHeadless program(harness, options);
        // A program that stopped answering is ended with the keyring session it runs in.
        struct EndedIfStuck {
            LiveHeadless& program;
            bool finished = false;
            ~EndedIfStuck()
            {
                if (!finished)
                    program.kill_everything();
            }
        } ending{program};

        program.send(R"({"id":1,"cmd":"get_settings","args":{}})");
        auto refused = program.wait_answer(1);
        ASSERT_TRUE(refused) << "no answer";
        EXPECT_EQ(refused->value("error", "<none>"), c.refusal) << refused->dump();

        program.send(R"({"id":2,"cmd":"save_settings","args":{"settings":{"downloads_dir":")" + downloads +
                     R"(","exports_dir":"","theme":"light","auto_update":true}}})");
        auto saved = program.wait_answer(2);
        ASSERT_TRUE(saved) << "no answer";
        EXPECT_EQ(saved->dump(), R"({"id":2,"ok":true,"value":null})");

        program.send(R"({"id":3,"cmd":"get_settings","args":{}})");
        auto loaded = program.wait_answer(3);
        ASSERT_TRUE(loaded) << "no answer";
        ASSERT_TRUE(loaded->value("ok", false)) << loaded->dump();
        EXPECT_EQ((*loaded)["value"]["downloads_dir"], downloads);
        EXPECT_EQ((*loaded)["value"]["theme"], "light");
        EXPECT_EQ(program.finish(), 0);
        ending.finished = true;

        EXPECT_TRUE(c.kept(harness.data_dir() / "settings.json.corrupt")) << "what stood there is kept";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_case(c);
    }
}

}  // namespace
}  // namespace dravin
