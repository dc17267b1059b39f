// The single-instance handover against a real owner of the name, a child process on a
// private bus: a start ends as handed over only once the owner's Activate handler has run; an
// owner that has begun to end gives up the name at once, so the start claims it; an owner
// that does not answer is never taken for one that showed its window.

#include "fakes/frozen_bus.h"
#include "fakes/scratch_folder.h"
#include "platform/linux/gui/session_bus.h"
#include "platform/linux/gui/single_instance.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace dravin {
namespace {

using namespace std::chrono_literals;
using testing::FrozenBus;

constexpr const char* application_id = "app.brevano.dravin";
constexpr const char* mode_variable = "DRAVIN_TEST_OWNER_MODE";

// The owner: claims the name, says "activated" from its Activate handler, and with mode
// "ending" lets go of the name as a program that has begun to end does. Runs until its input
// closes.
TEST(InstanceOwnerChild, OwnsTheName)
{
    const char* mode = std::getenv(mode_variable);
    if (!mode)
        GTEST_SKIP() << "runs as the owner of the SingleInstanceHandover tests";
    SessionBus bus = SessionBus::connect();
    auto instance = SingleInstance::claim(bus, application_id);
    ASSERT_EQ(instance->role(), SingleInstance::Role::Primary) << instance->failure();
    instance->set_on_activate([] {
        std::printf("activated\n");
        std::fflush(stdout);
    });
    if (std::string_view(mode) == "ending")
        instance->release();
    std::printf("owner\n");
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), [](gint fd, GIOCondition, gpointer running) -> gboolean {
        char byte;
        if (::read(fd, &byte, 1) <= 0)
            g_main_loop_quit(static_cast<GMainLoop*>(running));
        return G_SOURCE_CONTINUE;
    }, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

// This test binary running the owner, its output read line by line.
class Owner {
public:
    explicit Owner(const char* mode)
    {
        int input[2];
        int output[2];
        if (::pipe(input) != 0 || ::pipe(output) != 0)
            return;
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            ::close(input[1]);
            ::close(output[0]);
            ::setenv(mode_variable, mode, 1);
            ::execl(self.c_str(), self.c_str(), "--gtest_brief=1", "--gtest_filter=InstanceOwnerChild.OwnsTheName",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        output_ = output[0];
    }
    ~Owner()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            ::close(input_);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    // Whether the owner wrote `line` within `bound`.
    bool said(std::string_view line, std::chrono::milliseconds bound = 30s)
    {
        auto give_up = std::chrono::steady_clock::now() + bound;
        for (;;) {
            for (auto end = seen_.find('\n'); end != std::string::npos; end = seen_.find('\n')) {
                std::string got = seen_.substr(0, end);
                seen_.erase(0, end + 1);
                if (got == line)
                    return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
            pollfd ready{.fd = output_, .events = POLLIN};
            if (left.count() < 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[256];
            auto got = ::read(output_, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            seen_.append(buffer, static_cast<std::size_t>(got));
        }
    }
    void freeze() { ::kill(pid_, SIGSTOP); }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string seen_;
};

bool name_has_owner(GDBusConnection* connection)
{
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", application_id), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = TRUE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

// A private bus as this process's session bus; each test runs in a process of its own.
class SingleInstanceHandover : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(daemon.address().empty()) << "dbus-daemon did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", daemon.address().c_str(), 1);
    }
    ScratchFolder scratch;
    FrozenBus daemon{scratch.path()};
};

TEST_F(SingleInstanceHandover, TheStartIsHandedOverOnceTheOwnerShowedItsWindow)
{
    Owner owner("answer");
    ASSERT_TRUE(owner.said("owner"));
    SessionBus bus = SessionBus::connect();
    ASSERT_NE(bus.connection(), nullptr) << bus.failure();

    auto instance = SingleInstance::claim(bus, application_id);
    EXPECT_EQ(instance->role(), SingleInstance::Role::HandedOver) << instance->failure();
    // Written by the handler before the answer left, so already there.
    EXPECT_TRUE(owner.said("activated", 0ms)) << "the start ended before the owner's handler ran";
}

TEST_F(SingleInstanceHandover, AnOwnerThatHasBegunToEndLetsGoOfTheName)
{
    Owner owner("ending");
    ASSERT_TRUE(owner.said("owner"));
    SessionBus bus = SessionBus::connect();
    ASSERT_NE(bus.connection(), nullptr) << bus.failure();
    bool freed = false;
    for (int tries = 0; tries < 300 && !freed; ++tries) {
        freed = !name_has_owner(bus.connection());
        if (!freed)
            g_usleep(100 * 1000);
    }
    EXPECT_TRUE(freed) << "the ending owner still holds the name";

    auto instance = SingleInstance::claim(bus, application_id);
    EXPECT_EQ(instance->role(), SingleInstance::Role::Primary) << instance->failure();
    EXPECT_FALSE(owner.said("activated", 500ms)) << "the ending owner took an Activate";
}

TEST_F(SingleInstanceHandover, AnOwnerThatDoesNotAnswerIsNotTakenForOneThatDid)
{
    Owner owner("answer");
    ASSERT_TRUE(owner.said("owner"));
    SessionBus bus = SessionBus::connect();
    ASSERT_NE(bus.connection(), nullptr) << bus.failure();
    owner.freeze();

    auto instance = SingleInstance::claim(bus, application_id, 500ms);
    EXPECT_NE(instance->role(), SingleInstance::Role::HandedOver);
    EXPECT_NE(instance->role(), SingleInstance::Role::Primary) << "the stopped owner still holds the name";
    EXPECT_FALSE(instance->failure().empty());
}

}  // namespace
}  // namespace dravin
