// The program's session bus connection and what uses it on the main thread, against a bus
// that accepts connections and never answers: the connection is given up within its bound,
// the single-instance claim then claims nothing, and a notification never holds up the
// caller's main loop.

#include "fakes/frozen_bus.h"
#include "fakes/scratch_folder.h"
#include "platform/linux/gui/libnotify_notifier.h"
#include "platform/linux/gui/session_bus.h"
#include "platform/linux/gui/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace dravin {
namespace {

using testing::FrozenBus;

// A private bus as this process's session bus; each test runs in a process of its own.
class OwnBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(daemon.address().empty()) << "dbus-daemon did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", daemon.address().c_str(), 1);
    }
    ScratchFolder scratch;
    FrozenBus daemon{scratch.path()};
};

using BoundedSessionBus = OwnBus;
using NotificationsOnTheMainLoop = OwnBus;

TEST_F(BoundedSessionBus, ABusThatNeverAnswersIsGivenUp)
{
    daemon.freeze();

    SessionBus bus = SessionBus::connect(std::chrono::milliseconds(500));
    EXPECT_EQ(bus.connection(), nullptr);
    EXPECT_NE(bus.failure().find("did not answer"), std::string::npos) << bus.failure();

    auto instance = SingleInstance::claim(bus, "app.brevano.dravin");
    EXPECT_EQ(instance->role(), SingleInstance::Role::Unclaimed) << "the data-folder lock decides";
    EXPECT_EQ(instance->failure(), bus.failure());
}

TEST_F(BoundedSessionBus, AnAnsweringBusIsConnected)
{
    SessionBus bus = SessionBus::connect();
    ASSERT_NE(bus.connection(), nullptr) << bus.failure();
    EXPECT_FALSE(g_dbus_connection_get_exit_on_close(bus.connection())) << "a bus that goes away must not end us";
    auto instance = SingleInstance::claim(bus, "app.brevano.dravin");
    EXPECT_EQ(instance->role(), SingleInstance::Role::Primary) << instance->failure();
}

TEST_F(NotificationsOnTheMainLoop, AServiceThatNeverAnswersDoesNotHoldUpTheLoop)
{
    // The program holds its bus from the start, then the bus stops answering.
    SessionBus bus = SessionBus::connect();
    ASSERT_NE(bus.connection(), nullptr) << bus.failure();
    daemon.freeze();

    LibnotifyNotifier notifier("Dravin");
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    struct Context {
        LibnotifyNotifier* notifier;
        GMainLoop* loop;
        int ticks = 0;
        int ticks_when_shown = -1;
    } context{&notifier, loop};
    auto show = [](gpointer data) -> gboolean {
        auto* c = static_cast<Context*>(data);
        for (int i = 0; i < 3; ++i)
            c->notifier->show("Dravin", "Погода Север: установлено на iPhone");
        c->ticks_when_shown = c->ticks;
        return G_SOURCE_REMOVE;
    };
    auto tick = [](gpointer data) -> gboolean {
        auto* c = static_cast<Context*>(data);
        // A few turns of the loop after the notifications were given are enough.
        if (c->ticks_when_shown >= 0 && ++c->ticks >= c->ticks_when_shown + 5)
            g_main_loop_quit(c->loop);
        return G_SOURCE_CONTINUE;
    };
    // A generous bound on the whole test, never a measure of it.
    auto give_up = [](gpointer running) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(running));
        return G_SOURCE_REMOVE;
    };
    g_idle_add(show, &context);
    guint timer = g_timeout_add(10, tick, &context);
    guint limit = g_timeout_add_seconds(60, give_up, loop);
    g_main_loop_run(loop);
    g_source_remove(timer);
    g_source_remove(limit);
    g_main_loop_unref(loop);

    ASSERT_GE(context.ticks_when_shown, 0) << "show() never returned";
    EXPECT_GE(context.ticks, context.ticks_when_shown + 5) << "the loop stopped turning after show()";
}

}  // namespace
}  // namespace dravin
