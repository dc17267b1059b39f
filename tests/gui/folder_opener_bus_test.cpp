// open_exports_folder as the window calls it, on the GLib main loop, with a session bus that
// has stopped answering: the loop keeps turning while the opener waits for the bus.

#include "fakes/fake_environment.h"
#include "fakes/frozen_bus.h"
#include "fakes/scratch_folder.h"
#include "main/command_bodies.h"
#include "platform/linux/core/desktop_folder_opener.h"
#include "runtime/runtime.h"
#include "shell/app_state.h"
#include "shell/dispatcher.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace dravin {
namespace {

namespace fs = std::filesystem;

using testing::FrozenBus;

TEST(FolderOpenerOnTheMainLoop, TheLoopKeepsTurningWhileTheBusDoesNotAnswer)
{
    ScratchFolder scratch;
    // No desktop's handlers are found, so nothing is started whatever the opener decides.
    for (const char* name : {"data-home", "data-dirs", "config-home", "config-dirs"})
        fs::create_directories(scratch.path() / name);
    ::setenv("XDG_DATA_HOME", (scratch.path() / "data-home").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (scratch.path() / "data-dirs").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratch.path() / "config-home").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (scratch.path() / "config-dirs").c_str(), 1);
    ::setenv("GIO_USE_VFS", "local", 1);

    FrozenBus daemon(scratch.path());
    ASSERT_FALSE(daemon.address().empty()) << "dbus-daemon did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", daemon.address().c_str(), 1);
    // The program holds its session bus from the start (the tray takes it), then the bus
    // stops answering.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus);
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    daemon.freeze();

    FakeEnvironment environment(scratch.path());
    fs::create_directories(environment.data);
    Runtime runtime(1, 2);
    DesktopFolderOpener opener;
    Services services;
    services.environment = &environment;
    services.runtime = &runtime;
    services.folder_opener = &opener;
    AppState state = make_app_state(std::make_shared<JobChannel>(runtime.executor(), job_channel_capacity));
    Dispatcher dispatcher(make_command_table(services, state), runtime.executor());

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::atomic<int> ticks{0};
    int ticks_when_sent = -1;
    std::atomic<int> ticks_when_answered{-1};
    std::optional<CommandReply> answer;
    auto tick = [](gpointer counter) -> gboolean {
        ++*static_cast<std::atomic<int>*>(counter);
        return G_SOURCE_CONTINUE;
    };
    guint timer = g_timeout_add(10, tick, &ticks);
    // A generous bound on the whole test, never a measure of it.
    auto give_up = [](gpointer running) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(running));
        return G_SOURCE_REMOVE;
    };
    guint limit = g_timeout_add_seconds(60, give_up, loop);

    struct Context {
        Dispatcher* dispatcher;
        GMainLoop* loop;
        std::atomic<int>* ticks;
        int* ticks_when_sent;
        std::atomic<int>* ticks_when_answered;
        std::optional<CommandReply>* answer;
    } context{&dispatcher, loop, &ticks, &ticks_when_sent, &ticks_when_answered, &answer};
    auto send = [](gpointer data) -> gboolean {
        auto* c = static_cast<Context*>(data);
        c->dispatcher->invoke_dispatcher(CommandCall{
            .name = "open_exports_folder",
            .args = JsonNode{.kind = JsonNode::Kind::Object},
            .respond =
                [c](CommandReply reply) {
                    c->ticks_when_answered->store(c->ticks->load());
                    // Replies reach the page through the main loop, as the bridge hands them.
                    auto* boxed = new std::pair<Context*, CommandReply>(c, std::move(reply));
                    g_main_context_invoke(
                        nullptr,
                        [](gpointer data) -> gboolean {
                            auto* pair = static_cast<std::pair<Context*, CommandReply>*>(data);
                            *pair->first->answer = std::move(pair->second);
                            g_main_loop_quit(pair->first->loop);
                            delete pair;
                            return G_SOURCE_REMOVE;
                        },
                        boxed);
                },
        });
        *c->ticks_when_sent = c->ticks->load();
        return G_SOURCE_REMOVE;
    };
    g_idle_add(send, &context);
    g_main_loop_run(loop);
    g_source_remove(timer);
    g_source_remove(limit);
    g_main_loop_unref(loop);

    ASSERT_TRUE(answer) << "open_exports_folder never answered";
    EXPECT_GT(ticks_when_answered.load() - ticks_when_sent, 0)
        << "the main loop's timer did not fire while the folder was being opened";
    EXPECT_TRUE(fs::is_directory(*environment.downloads / "Dravin")) << "the folder is made before it is shown";
    // No file manager answered and none is installed here: the answer is the system's text.
    EXPECT_FALSE(answer->ok);
    EXPECT_FALSE(answer->error.empty());
    g_object_unref(bus);
}

}  // namespace
}  // namespace dravin
