// dravin-release, the vendor's signing tool: a key made and a release signed with it are
// accepted by dravin-headless, as a published release would be by the program.

#include "integration/headless_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace dravin {
namespace {

using testing::appears_within;
using testing::HeadlessHarness;

// Runs the dravin-release binary through the shell and judges it by exit code, captured output and
// the bytes it leaves on disk. Both tests reach the tool through run_tool, which expects its
// arguments already quoted for the shell. The first test is a chain: the key printed by keygen is
// what verify and the headless run are given later, and sign changes the release file in place
// between them. The second starts from a good key and file and varies one argument at a time.
std::filesystem::path release_tool()
{
    const char* folder = std::getenv("DRAVIN_TEST_BIN_DIR");
    return std::filesystem::path(folder ? folder : ".") / "dravin-release";
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

struct ToolRun {
    // Stays outside the 0 to 255 of real exit codes, so a tool ended by a signal can't pass for
    // one that exited.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Each call overwrites the same tool.out and tool.err, so both are read back before returning and
// calls on one harness must not overlap.
ToolRun run_tool(const HeadlessHarness& harness, const std::string& arguments)
{
    auto out = harness.root() / "tool.out";
    auto err = harness.root() / "tool.err";
    std::string command = "'" + release_tool().string() + "' " + arguments + " > '" + out.string() + "' 2> '" +
                          err.string() + "' < /dev/null";
    int status = std::system(command.c_str());
    // std::system gives a wait status, not the exit code, so the code has to be unpacked before it
    // can be compared with 1 or 2.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

TEST(DravinRelease, KeygenSignVerifyAndTheProgramStartsTheRelease)
{
    HeadlessHarness harness;
    auto secret = harness.root() / "vendor.key";
    auto keygen = run_tool(harness, "keygen " + quoted(secret));
    ASSERT_EQ(keygen.exit_code, 0) << keygen.err;
    // 64 key characters and one more, which the substr below drops so that the key can go into a
    // command line.
    ASSERT_EQ(keygen.out.size(), 65u) << keygen.out;
    std::string public_key = keygen.out.substr(0, 64);
    EXPECT_EQ(public_key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(secret).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // An existing key is never overwritten.
    std::string key_text = read_file(secret);
    EXPECT_EQ(run_tool(harness, "keygen " + quoted(secret)).exit_code, 1);
    // The exit code alone would miss a tool that reports failure after truncating the file.
    EXPECT_EQ(read_file(secret), key_text);
    auto other_secret = harness.root() / "other.key";
    std::string other_key = run_tool(harness, "keygen " + quoted(other_secret)).out.substr(0, 64);

    auto marker = harness.root() / "marker";
    std::string program = "#!/bin/sh\necho \"$1\" > '" + marker.string() + "'\n";
    auto release = harness.root() / "DravinSetup";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // sign reads them.
    std::ofstream(release, std::ios::binary) << program;
    auto sign = run_tool(harness, "sign --key " + quoted(secret) + " --version 1.0.2 " + quoted(release));
    ASSERT_EQ(sign.exit_code, 0) << sign.err;
    std::string signed_bytes = read_file(release);
    ASSERT_GT(signed_bytes.size(), program.size());
    // Signing may only append: the original program must remain an unbroken prefix.
    EXPECT_EQ(signed_bytes.substr(0, program.size()), program);

    struct Case {
        const char* name;
        std::string keys;
        int exit_code;
        std::string out;
    };
    // One matching key in the comma-separated list is enough, even in second place. The malformed
    // key is the right one cut to 63 characters.
    const Case cases[] = {
        {"its key", public_key, 0, "1.0.2\n"},
        {"its key among others", other_key + "," + public_key, 0, "1.0.2\n"},
        {"another key", other_key, 1, ""},
        {"a malformed key", public_key.substr(1), 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto verify = run_tool(harness, "verify --keys " + c.keys + " " + quoted(release));
        EXPECT_EQ(verify.exit_code, c.exit_code);
        EXPECT_EQ(verify.out, c.out);
        EXPECT_EQ(verify.err.empty(), c.exit_code == 0) << verify.err;
    }

    // What the tool signed, the program starts.
    auto request = nlohmann::json{{"id", 1}, {"cmd", "install_downloaded_update"}, {"args", {{"path", release.string()}}}};
    auto run = harness.run({request.dump()}, "--update-keys " + public_key);
    EXPECT_EQ(run.exit_code, 0);
    // Not even request 1 is answered. The message is evaluated only on failure, so front() is
    // never called on an empty list.
    EXPECT_TRUE(run.lines.empty()) << run.lines.front();
    EXPECT_TRUE(appears_within(marker, std::chrono::seconds(10)));
}

TEST(DravinRelease, RefusesWhatItCannotSign)
{
    HeadlessHarness harness;
    auto secret = harness.root() / "vendor.key";
    ASSERT_EQ(run_tool(harness, "keygen " + quoted(secret)).exit_code, 0);
    auto damaged = harness.root() / "damaged.key";
    std::string key_text = read_file(secret);
    // Swaps one character for a different one whatever it was, keeping the length: '0' becomes
    // '1', anything else becomes '0'.
    key_text[10] = key_text[10] == '0' ? '1' : '0';
    std::ofstream(damaged) << key_text;
    auto release = harness.root() / "release";
    std::ofstream(release) << "bytes";
    auto empty = harness.root() / "empty";
    std::ofstream(empty) << "";

    struct Case {
        const char* name;
        std::string arguments;
        int exit_code;
    };
    // Exit code 1 is for values that are refused, 2 for a command line that is itself wrong. An
    // empty version, passed as '', is therefore 1, while leaving out --version is 2.
    const Case cases[] = {
        {"a version with a space", "sign --key " + quoted(secret) + " --version '1 2' " + quoted(release), 1},
        {"an empty version", "sign --key " + quoted(secret) + " --version '' " + quoted(release), 1},
        {"a damaged key", "sign --key " + quoted(damaged) + " --version 2 " + quoted(release), 1},
        {"a missing file", "sign --key " + quoted(secret) + " --version 2 " + quoted(harness.root() / "none"), 1},
        {"an empty file", "sign --key " + quoted(secret) + " --version 2 " + quoted(empty), 1},
        {"a folder", "sign --key " + quoted(secret) + " --version 2 " + quoted(harness.root()), 1},
        {"no version", "sign --key " + quoted(secret) + " " + quoted(release), 2},
        {"an unknown command", "publish " + quoted(release), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = run_tool(harness, c.arguments);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_FALSE(run.err.empty());
    }
    // A refused signing must leave its input as it was, with nothing appended.
    EXPECT_EQ(read_file(release), "bytes");
    EXPECT_EQ(read_file(empty), "");
}

}  // namespace
}  // namespace dravin
