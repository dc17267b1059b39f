/*
 * Keeps what the shell asks of the desktop in plain public fields, so a test sets the answers
 * beforehand and reads the calls afterwards. Window operations are logged as text, while dialog
 * callbacks and posted work are held until the test runs them. FakeDesktop joins these objects
 * through pointers in Services, except the file dialogs, which a test creates itself. Nothing here
 * takes a lock, so one thread should use an object at a time.
 */
#pragma once
// A window, an application, a notifier, a tray, file dialogs and a main thread that record
// what was asked of them, for the shell's window logic and the page bridge.

#include "fakes/fake_environment.h"
#include "fakes/scratch_folder.h"
#include "platform/application.h"
#include "platform/file_dialogs.h"
#include "platform/main_window.h"
#include "platform/notifier.h"
#include "platform/tray.h"
#include "runtime/main_thread.h"
#include "shell/app_state.h"
#include "shell/services.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dravin {

// The operations go through record(), while the three queries and set_event_handler leave no trace
// in `calls`. Each query has its own failure flag, so a test can break one answer and keep the
// others working.
class FakeWindow final : public MainWindow {
public:
    Result<void> show() override { return record("show", [this] { visible = true; }); }
    Result<void> hide() override { return record("hide", [this] { visible = false; }); }
    Result<void> unminimize() override { return record("unminimize", [this] { minimized = false; }); }
    Result<void> set_focus() override { return record("set_focus", [] {}); }
    Result<void> maximize() override { return record("maximize", [this] { maximized = true; }); }
    Result<void> set_inner_size(WindowSize new_size) override
    {
        // The size is part of the recorded text, such as "set_inner_size 1180x760", so a test can
        // check the values by comparing strings.
        return record("set_inner_size " + std::to_string(new_size.width) + "x" + std::to_string(new_size.height),
                      [this, new_size] { size = new_size; });
    }
    Result<WindowSize> inner_size() override
    {
        if (size_fails)
            return fail("no size");
        return size;
    }
    Result<bool> is_maximized() override
    {
        if (maximized_fails)
            return fail("no state");
        return maximized;
    }
    Result<bool> is_visible() override
    {
        if (visible_fails)
            return fail("no state");
        return visible;
    }
    Result<void> minimize() override { return record("minimize", [this] { minimized = true; }); }
    Result<void> toggle_maximize() override { return record("toggle_maximize", [this] { maximized = !maximized; }); }
    // Only recorded: no event reaches `handler`, so a test that needs the close event calls the
    // handler itself.
    Result<void> request_close() override { return record("request_close", [] {}); }
    Result<void> start_dragging() override { return record("start_dragging", [] {}); }
    void set_event_handler(EventHandler new_handler) override { handler = std::move(new_handler); }

    WindowSize size{1180, 760};
    bool visible = true;
    bool minimized = false;
    bool maximized = false;
    bool size_fails = false;
    bool maximized_fails = false;
    bool visible_fails = false;
    bool operations_fail = false;  // every operation above answers a failure (still recorded)
    std::vector<std::string> calls;
    EventHandler handler;

private:
    // Logs first, then fails or applies the change. A failed maximize is therefore in `calls`
    // while `maximized` keeps its old value.
    template <class Change>
    Result<void> record(std::string call, Change change)
    {
        calls.push_back(std::move(call));
        if (operations_fail)
            return fail("window operation failed");
        change();
        return {};
    }
};

class FakeApplication final : public Application {
public:
    // Any label but "main" finds nothing, and "main" itself gives null until `window` is set.
    MainWindow* find_window(std::string_view label) override { return label == "main" ? window : nullptr; }
    // Points into the optional itself, so the pointer holds only until `icon` is reset or the
    // application is destroyed.
    const IconImage* default_window_icon() override { return icon ? &*icon : nullptr; }
    // Returns to the caller, so code after the call still runs in a test.
    void exit(int code) override { exit_codes.push_back(code); }

    MainWindow* window = nullptr;
    std::optional<IconImage> icon;
    std::vector<int> exit_codes;
};

class FakeNotifier final : public Notifier {
public:
    // Both texts are copied into strings, so the entries outlast the views passed in.
    void show(std::string_view title, std::string_view body) override { shown.emplace_back(title, body); }
    std::vector<std::pair<std::string, std::string>> shown;
};

class FakeTray final : public TrayHost {
public:
    Result<void> build(TraySpec new_spec) override
    {
        // A failed build leaves `spec` as it was. If none was built before, set_host then has
        // nobody to tell.
        if (failure)
            return fail(*failure);
        spec = std::move(new_spec);
        return {};
    }
    bool has_host() const override { return host; }
    // Changes the host and tells the shell, as a panel that comes or goes would.
    void set_host(bool present)
    {
        // Set before the callback, so a handler that asks has_host() sees the new value. The
        // callback runs even when the value did not change.
        host = present;
        if (spec && spec->on_host_changed)
            spec->on_host_changed(present);
    }
    bool host = true;
    std::optional<std::string> failure;
    std::optional<TraySpec> spec;
};

class FakeFileDialogs final : public FileDialogs {
public:
    void open(OpenDialogOptions options, OpenDone done) override
    {
        // Options and callback are stored at the same index in their two lists. The callback is
        // not run here, so the dialog stays open until the test calls the entry in `pending`.
        opened.push_back(std::move(options));
        pending.push_back(std::move(done));
    }
    std::vector<OpenDialogOptions> opened;
    std::vector<OpenDone> pending;
};

// Posted work waits until the test runs it.
class ManualMainThread final : public MainThread {
public:
    void post(std::function<void()> work) override { queue.push_back(std::move(work)); }
    void run_all()
    {
        while (!queue.empty()) {
            // Taken off the queue before it runs, so work may post more work; that lands at the
            // back and runs in the same run_all(). Work that keeps posting itself would never let
            // the loop end.
            auto work = std::move(queue.front());
            queue.pop_front();
            work();
        }
    }
    std::deque<std::function<void()>> queue;
};

// The fakes above wired into one Services, in a scratch data folder, with a 1 × 1 window icon.
struct FakeDesktop {
    // One opaque pixel: red 10, green 20, blue 30 and alpha 255, the four bytes a 1 × 1 image
    // needs.
    static constexpr std::array<std::uint8_t, 4> icon_pixel = {10, 20, 30, 255};

    // Services receives the addresses of sibling members, so the object has to stay where it was
    // built; a copy would still point at the fakes of the first one.
    FakeDesktop()
    {
        application.window = &window;
        application.icon = IconImage{.width = 1, .height = 1, .rgba = icon_pixel};
        services.environment = &environment;
        services.notifier = &notifier;
        services.main_thread = &main_thread;
        services.application = &application;
        services.tray = &tray;
    }

    // Declared before `environment`, which takes its path: members are built in this order and
    // destroyed in reverse, so the folder outlives the environment.
    ScratchFolder scratch;
    FakeEnvironment environment{scratch.path()};
    FakeWindow window;
    FakeApplication application;
    FakeNotifier notifier;
    FakeTray tray;
    ManualMainThread main_thread;
    Services services;
    AppState state = make_app_state(nullptr);
};

}  // namespace dravin
