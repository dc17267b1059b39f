/*
 * Checks how the desktop shell treats its window, tray icon and notifications while install and
 * export jobs run. The fixture inherits a fake desktop, and the tests set its jobs, window and
 * tray, send an event, then read back the recorded calls. The job table decides whether a close
 * goes through and saves the window file or is prevented and puts the window in the background.
 * The hidden_to_tray flag ties the rest together: a prevented close sets it, showing or restoring
 * the window clears it, and job results consult it before notifying. Tray callbacks come from
 * build_tray, so tests that drive the tray call that first.
 */
#include "shell/desktop_shell.h"

#include "common/atomic_file.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_environment.h"
#include "fakes/scratch_folder.h"
#include "shell/active_jobs.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

namespace dravin {
namespace {

// Sets just the fields these tests depend on; the others keep their defaults. The default title
// serves tests that never look at it.
InstallJob job(std::string id, std::string kind, JobStatus status, std::string title = "App")
{
    InstallJob result;
    result.id = std::move(id);
    result.kind = std::move(kind);
    result.status = status;
    result.title = std::move(title);
    return result;
}

// GoogleTest builds a new fixture object for each test, so jobs, recorded calls and notifications
// do not carry over between tests. Within one test they pile up, which is why the table loops
// clear them by hand.
class DesktopShellTest : public ::testing::Test, protected FakeDesktop {
protected:
    // A job with an id already in the table replaces the old one, which is how a test moves job
    // "1" from queued to done. The id is still intact when it picks the entry, since the move
    // takes place only in the assignment.
    void add_job(InstallJob added)
    {
        state.jobs->with([&](auto& jobs) { jobs[added.id] = std::move(added); });
    }
    std::filesystem::path window_file() const { return environment.data / "window.json"; }
    std::string window_file_text() const
    {
        // A file that cannot be read gives a marker text, so a comparison fails with a readable
        // message instead of dereferencing a failed result.
        auto text = read_whole_file(window_file());
        return text ? *text : "<none>";
    }
};

TEST_F(DesktopShellTest, TrayHasTheTwoItemsAndTheSeparator)
{
    ASSERT_TRUE(build_tray(services, state, tray));
    // The spec is there only once the tray has been built, and the reference below needs it.
    ASSERT_TRUE(tray.spec);
    const TraySpec& spec = *tray.spec;
    EXPECT_EQ(spec.tooltip, "Dravin");
    EXPECT_FALSE(spec.menu_on_left_click);
    EXPECT_EQ(spec.icon.rgba.data(), icon_pixel.data());  // the window icon itself, not a copy
    // Stops the test on a wrong count, since the lines below index the menu.
    ASSERT_EQ(spec.menu.size(), 3u);
    EXPECT_EQ(spec.menu[0].id, "tray-show");
    EXPECT_EQ(spec.menu[0].text, "Открыть Dravin");
    EXPECT_TRUE(spec.menu[1].is_separator());
    EXPECT_EQ(spec.menu[2].id, "tray-quit");
    EXPECT_EQ(spec.menu[2].text, "Выход");
}

TEST_F(DesktopShellTest, TrayFailures)
{
    tray.failure = "no tray host";
    auto refused = build_tray(services, state, tray);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error_text(), "no tray host");

    // The tray failure set above is still in place, so getting the icon message shows that a
    // missing icon is reported in preference to the tray's own refusal.
    application.icon.reset();
    auto no_icon = build_tray(services, state, tray);
    ASSERT_FALSE(no_icon);
    EXPECT_EQ(no_icon.error_text(), "Не удалось загрузить иконку трея");
}

TEST_F(DesktopShellTest, TrayEvents)
{
    ASSERT_TRUE(build_tray(services, state, tray));
    struct Case {
        const char* name;
        std::function<void()> event;
        std::vector<std::string> want_calls;
        bool want_hidden;
        std::vector<int> want_exits;
    };
    // The order counts: the lists are compared element by element, so focusing before showing
    // would fail.
    const std::vector<std::string> shown = {"show", "unminimize", "set_focus"};
    // The unknown item and the other icon event must do nothing at all. Quitting exits with code 0
    // without showing the window or touching the flag.
    const Case cases[] = {
        {"show item", [&] { tray.spec->on_menu("tray-show"); }, shown, false, {}},
        {"left click released", [&] { tray.spec->on_icon(TrayIconEvent::LeftClickReleased); }, shown, false, {}},
        {"other icon event", [&] { tray.spec->on_icon(TrayIconEvent::Other); }, {}, true, {}},
        {"unknown item", [&] { tray.spec->on_menu("tray-other"); }, {}, true, {}},
        {"quit item", [&] { tray.spec->on_menu("tray-quit"); }, {}, true, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.calls.clear();
        application.exit_codes.clear();
        // Starts as true in each row, so a false afterwards proves that the event cleared it and a
        // true proves that it was left alone.
        state.hidden_to_tray->store(true);
        c.event();
        EXPECT_EQ(window.calls, c.want_calls);
        EXPECT_EQ(state.hidden_to_tray->load(), c.want_hidden);
        EXPECT_EQ(application.exit_codes, c.want_exits);
    }
}

TEST_F(DesktopShellTest, QuitCancelsEveryRunningTool)
{
    // Two separate jobs are registered, so stopping after the first flag would be noticed.
    auto first = register_cancel_flag(state, "a");
    auto second = register_cancel_flag(state, "b");
    quit_application(services, state, 0);
    EXPECT_TRUE(first->load());
    EXPECT_TRUE(second->load());
    EXPECT_EQ(application.exit_codes, std::vector<int>{0});
}

TEST_F(DesktopShellTest, ShowingTriesEveryStepAndNeedsTheWindow)
{
    // Each window operation now reports failure, yet all three must still be tried and the flag
    // cleared; a failed unminimize must not keep the window from getting focus.
    window.operations_fail = true;
    state.hidden_to_tray->store(true);
    show_main_window(services, state);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
    EXPECT_FALSE(state.hidden_to_tray->load());

    // With no window there is nothing to show, so the flag has to stay set.
    application.window = nullptr;
    state.hidden_to_tray->store(true);
    show_main_window(services, state);
    EXPECT_TRUE(state.hidden_to_tray->load());
}

TEST(HasActiveJobs, Table)
{
    struct Case {
        const char* name;
        std::vector<InstallJob> jobs;
        bool want;
    };
    // In these rows a job counts when its kind is exactly "install" or "export" and it is queued
    // or running. The mixed row has one job of the wrong kind and one with the wrong status, so
    // the two halves of the rule must hold for the same job.
    const Case cases[] = {
        {"no jobs", {}, false},
        {"queued export", {job("1", "export", JobStatus::Queued)}, true},
        {"running install", {job("1", "install", JobStatus::Running)}, true},
        {"running open_exports and failed install",
         {job("1", "open_exports", JobStatus::Running), job("2", "install", JobStatus::Failed)}, false},
        {"finished jobs", {job("1", "install", JobStatus::Done), job("2", "export", JobStatus::Cancelled)}, false},
        {"kind compared exactly", {job("1", "Install", JobStatus::Running)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each row, as the rows reuse the same job ids.
        AppState state = make_app_state(nullptr);
        state.jobs->with([&](auto& jobs) {
            for (const auto& added : c.jobs)
                jobs[added.id] = added;
        });
        EXPECT_EQ(has_active_jobs(state), c.want);
    }
}

TEST_F(DesktopShellTest, CloseWithoutJobsSavesAndProceeds)
{
    // The height of 600 is below what gets saved: the file holds 640, while the width of 1000 is
    // kept. The running open_exports job does not hold the window open.
    window.size = {1000, 600};
    add_job(job("1", "open_exports", JobStatus::Running));
    EXPECT_EQ(on_main_window_event(services, state, window, WindowEvent::CloseRequested), CloseAction::Proceed);
    EXPECT_EQ(window_file_text(), "{\n  \"width\": 1000,\n  \"height\": 640,\n  \"maximized\": false\n}");
    EXPECT_TRUE(notifier.shown.empty());
    EXPECT_FALSE(state.hidden_to_tray->load());
}

TEST_F(DesktopShellTest, CloseWhileAJobRunsHidesToTheTray)
{
    add_job(job("1", "export", JobStatus::Queued));
    EXPECT_EQ(on_main_window_event(services, state, window, WindowEvent::CloseRequested), CloseAction::Prevent);
    EXPECT_EQ(window.calls, std::vector<std::string>{"hide"});
    EXPECT_TRUE(state.hidden_to_tray->load());
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].first, "Dravin в трее");
    EXPECT_EQ(notifier.shown[0].second,
              "Загрузка продолжается в фоне. Нажмите на иконку Dravin в трее, чтобы открыть приложение.");
    // A prevented close writes no window file; that waits for the close that goes through.
    EXPECT_FALSE(std::filesystem::exists(window_file()));

    // The job ends, the window comes back from the tray and is closed: now it closes.
    add_job(job("1", "export", JobStatus::Done));
    show_main_window(services, state);
    EXPECT_FALSE(state.hidden_to_tray->load());
    EXPECT_EQ(on_main_window_event(services, state, window, WindowEvent::CloseRequested), CloseAction::Proceed);
    EXPECT_TRUE(std::filesystem::exists(window_file()));
}

TEST_F(DesktopShellTest, WithoutATrayHostACloseDuringAJobMinimisesInstead)
{
    ASSERT_TRUE(build_tray(services, state, tray));
    // Changes the field without going through set_host, so the shell gets no host-change event and
    // must find out at the moment of closing.
    tray.host = false;
    add_job(job("1", "install", JobStatus::Running));
    EXPECT_EQ(on_main_window_event(services, state, window, WindowEvent::CloseRequested), CloseAction::Prevent);
    EXPECT_EQ(window.calls, std::vector<std::string>{"minimize"}) << "the task bar still holds the window";
    EXPECT_TRUE(window.visible);
    // The flag therefore means that the window was sent to the background, not that it is
    // invisible.
    EXPECT_TRUE(state.hidden_to_tray->load()) << "job-end notifications still show";
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].first, "Dravin свёрнут");
    EXPECT_EQ(notifier.shown[0].second, "Загрузка продолжается в фоне. Окно Dravin свёрнуто на панель задач.");
    EXPECT_FALSE(std::filesystem::exists(window_file()));

    // The user brings it back from the task bar.
    EXPECT_EQ(on_main_window_event(services, state, window, WindowEvent::Restored), CloseAction::Proceed);
    EXPECT_FALSE(state.hidden_to_tray->load());

    // A panel appears: the next close hides into the tray again.
    tray.set_host(true);
    // Drops the recorded "minimize", so the next comparison sees just the calls of the second
    // close.
    window.calls.clear();
    EXPECT_EQ(on_main_window_event(services, state, window, WindowEvent::CloseRequested), CloseAction::Prevent);
    EXPECT_EQ(window.calls, std::vector<std::string>{"hide"});
    EXPECT_EQ(notifier.shown.back().first, "Dravin в трее");
}

TEST_F(DesktopShellTest, ATrayHostThatGoesAwayWhileHiddenShowsTheWindowMinimised)
{
    ASSERT_TRUE(build_tray(services, state, tray));
    struct Case {
        const char* name;
        bool hidden_to_tray;
        bool visible;
        std::vector<std::string> want_calls;
    };
    // Minimising comes before showing, so the window goes to the task bar without first opening
    // over the user's work. With the flag set but the window visible it is already minimised
    // there, and a window in normal use is left alone.
    const Case cases[] = {
        {"hidden in the tray", true, false, {"minimize", "show"}},
        {"minimised in its stead already", true, true, {}},
        {"shown", false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row left the host gone; without this reset set_host(false) would not be a
        // change from present to absent.
        tray.host = true;
        window.calls.clear();
        window.visible = c.visible;
        state.hidden_to_tray->store(c.hidden_to_tray);
        tray.set_host(false);
        EXPECT_EQ(window.calls, c.want_calls);
        EXPECT_EQ(state.hidden_to_tray->load(), c.hidden_to_tray) << "the first restore clears it";
    }
}

TEST_F(DesktopShellTest, DestructionSavesAgainUnlessTheSizeIsGone)
{
    // Large enough to be saved unchanged, unlike the 600 in the earlier close test.
    window.size = {1300, 900};
    on_main_window_event(services, state, window, WindowEvent::Destroyed);
    EXPECT_EQ(window_file_text(), "{\n  \"width\": 1300,\n  \"height\": 900,\n  \"maximized\": false\n}");

    // If the size cannot be read, the file from the first event must survive as it was, not be
    // overwritten with made-up numbers.
    window.size_fails = true;
    on_main_window_event(services, state, window, WindowEvent::Destroyed);
    EXPECT_EQ(window_file_text(), "{\n  \"width\": 1300,\n  \"height\": 900,\n  \"maximized\": false\n}");
}

TEST(JobResultBody, Table)
{
    struct Case {
        const char* name;
        std::string_view kind;
        bool success;
        std::optional<std::string> want;
    };
    // An empty result means that this kind of job has no message, whether or not it succeeded is
    // not asked in that row.
    const Case cases[] = {
        {"install done", "install", true, "Telegram: установлено на iPhone"},
        {"install failed", "install", false, "Telegram: установка на iPhone не удалась"},
        {"export done", "export", true, "Telegram: IPA сохранён в папку экспорта"},
        {"export failed", "export", false, "Telegram: загрузка IPA не удалась"},
        {"open_exports", "open_exports", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The title is trimmed by Unicode rules (a no-break space included).
        EXPECT_EQ(job_result_body(c.kind, "\u00a0 Telegram \n", c.success), c.want);
    }
}

TEST_F(DesktopShellTest, JobResultNotificationTable)
{
    struct Case {
        const char* name;
        bool hidden_to_tray;
        bool window_exists;
        bool visible;
        bool visible_fails;
        std::string kind;
        bool want_notification;
    };
    // The flag alone is enough, even with the window gone. Without it, there must be a window that
    // reports itself as not visible; a failed visibility query counts as visible and stays quiet.
    // The open_exports row stays quiet although the flag is set, because that kind has no result
    // text.
    const Case cases[] = {
        {"hidden in the tray", true, true, false, false, "install", true},
        {"hidden in the tray, window gone", true, false, false, false, "install", true},
        {"window not visible", false, true, false, false, "export", true},
        {"window shown", false, true, true, false, "install", false},
        {"visibility unknown", false, true, false, true, "install", false},
        {"no window and not in the tray", false, false, false, false, "install", false},
        {"open_exports job", true, true, false, false, "open_exports", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notifier.shown.clear();
        state.hidden_to_tray->store(c.hidden_to_tray);
        application.window = c.window_exists ? &window : nullptr;
        window.visible = c.visible;
        window.visible_fails = c.visible_fails;

        notify_job_result(services, state, job("1", c.kind, JobStatus::Done, " Maps "), true);
        EXPECT_TRUE(notifier.shown.empty());  // shown on the main thread, never on the caller's
        // Runs the queued work in the quiet rows too; otherwise their empty list would prove
        // nothing.
        main_thread.run_all();

        if (c.want_notification) {
            ASSERT_EQ(notifier.shown.size(), 1u);
            EXPECT_EQ(notifier.shown[0].first, "Dravin");
            EXPECT_EQ(notifier.shown[0].second, c.kind == "install" ? "Maps: установлено на iPhone"
                                                                    : "Maps: IPA сохранён в папку экспорта");
        } else {
            EXPECT_TRUE(notifier.shown.empty());
        }
    }
}

}  // namespace
}  // namespace dravin
