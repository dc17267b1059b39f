/*
 * Checks the trace written by the test hooks: answers that can carry secrets are withheld, and the
 * file is open to its owner alone. The redactor keeps state between lines, because a reply line
 * holds only an id and the command stands on the earlier call line. Each case therefore feeds a
 * whole exchange, in order, to one redactor.
 */
#include "main/gui/test_hooks.h"

#include "fakes/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace dravin {
namespace {

// written[i] is what the redactor must return for lines[i], so both lists have the same length.
struct RedactCase {
    std::vector<std::string> lines;
    std::vector<std::string> written;
};

class TraceRedactorTest : public ::testing::TestWithParam<RedactCase> {};

TEST_P(TraceRedactorTest, WithholdsAnswersThatCanHoldSecrets)
{
    TraceRedactor redactor;
    std::vector<std::string> written;
    for (const auto& line : GetParam().lines)
        written.push_back(redactor.redact(line));
    EXPECT_EQ(written, GetParam().written);
}

// A failed answer is withheld like a successful one: the error text of login_apple can repeat what
// the user typed.
INSTANTIATE_TEST_SUITE_P(
    Lines, TraceRedactorTest,
    ::testing::Values(
        RedactCase{{"call 3 get_settings", R"(reply 3 {"ok":true,"value":{"ipatool_passphrase":"p"}})"},
                   {"call 3 get_settings", "reply 3 (withheld)"}},
        RedactCase{{"call 4 get_ipatool_random_passphrase", R"(reply 4 {"ok":true,"value":"k"})",
                    "call 5 regenerate_ipatool_random_passphrase", R"(reply 5 {"ok":true,"value":"k2"})"},
                   {"call 4 get_ipatool_random_passphrase", "reply 4 (withheld)",
                    "call 5 regenerate_ipatool_random_passphrase", "reply 5 (withheld)"}},
        RedactCase{{"call 6 login_apple", R"(reply 6 {"ok":false,"error":"pass word"})"},
                   {"call 6 login_apple", "reply 6 (withheld)"}},
        // Other answers pass, also one that reuses the id of a withheld call after its answer.
        RedactCase{{"call 7 get_settings", "reply 7 {}", "call 7 get_app_version_info", "reply 7 {\"ok\":true}",
                    "serve /index.html"},
                   {"call 7 get_settings", "reply 7 (withheld)", "call 7 get_app_version_info",
                    "reply 7 {\"ok\":true}", "serve /index.html"}},
        // An id with a blank in it still pairs the answer with its call.
        RedactCase{{"call \"a b\" login_apple", "reply \"a b\" {\"ok\":true}"},
                   {"call \"a b\" login_apple", "reply \"a b\" (withheld)"}},
        // A command whose name only begins like a withheld one is not withheld.
        RedactCase{{"call \"a\" get_settings_x", "reply \"a\" {}"}, {"call \"a\" get_settings_x", "reply \"a\" {}"}}));

TEST(TestHooksTest, TraceFileIsPrivateAndHoldsNoSecret)
{
    ScratchFolder folder;
    auto path = folder.path() / "trace";
    ::setenv("DRAVIN_TEST_TRACE", path.c_str(), 1);
    // With a mask of 0 the mode comes from the creating code alone; a mask such as 077 would turn
    // a 0666 file into 0600 and hide a wrong mode. The mask is process-wide, so it is put back at
    // once.
    mode_t old_mask = ::umask(0);
    auto hooks = TestHooks::from_environment();
    ::umask(old_mask);
    ::unsetenv("DRAVIN_TEST_TRACE");
    auto trace = hooks.trace();
    ASSERT_TRUE(trace);
    trace("call 1 get_settings");
    trace(R"(reply 1 {"ok":true,"value":{"secret":"hunter2"}})");

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // hooks and trace are still alive here, so the lines must have reached the file without
    // waiting for it to be closed.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("reply 1 (withheld)\n"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace dravin
