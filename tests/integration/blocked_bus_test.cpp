// get_ipatool_random_passphrase asks the Secret Service over the session bus. With a bus that
// accepts and never answers, the harness keeps answering every other command while the
// passphrase waits; once the bus answers again, so does the passphrase command.

#include "integration/headless_harness.h"
#include "integration/live_headless.h"

#include "fakes/frozen_bus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace dravin {
namespace {

using testing::FrozenBus;
using testing::HeadlessHarness;
using testing::LiveHeadless;

// Sets a variable of this process (the harness inherits it) until the scope ends.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(BlockedSessionBus, OtherCommandsAnswerWhileThePassphraseWaitsForTheBus)
{
    HeadlessHarness harness;
    FrozenBus bus(harness.root());
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    bus.freeze();
    ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    LiveHeadless program(harness);

    program.send(R"({"id":1,"cmd":"get_ipatool_random_passphrase","args":{}})");
    program.send(R"({"id":2,"cmd":"get_settings","args":{}})");
    program.send(R"({"id":3,"cmd":"get_app_version_info","args":{}})");
    program.send(R"({"id":4,"cmd":"get_exports_dir","args":{}})");
    for (int id : {2, 3, 4}) {
        auto answer = program.wait_answer(id);
        ASSERT_TRUE(answer) << "command " << id << " did not answer while the bus was stuck";
        EXPECT_EQ((*answer)["ok"], true) << answer->dump();
    }
    EXPECT_FALSE(program.wait_answer(1, std::chrono::milliseconds(0))) << "the passphrase did not ask the bus";

    // The bus answers again; this private bus has no Secret Service, so the store's own text
    // comes back.
    bus.resume();
    auto passphrase = program.wait_answer(1, std::chrono::seconds(120));
    ASSERT_TRUE(passphrase) << "the passphrase command never answered";
    EXPECT_EQ((*passphrase)["ok"], false) << passphrase->dump();
    EXPECT_FALSE((*passphrase)["error"].get<std::string>().empty());
    EXPECT_EQ(program.finish(), 0);
}

}  // namespace
}  // namespace dravin
