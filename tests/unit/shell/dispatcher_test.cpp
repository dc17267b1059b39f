/*
 * Sends commands with JSON arguments through a Dispatcher and checks the reply that comes back
 * through a responder. The tests that build a Dispatcher start from named_table, where a slot
 * fails with its own name, and swap in bodies for the slots they study before moving the table in.
 * Synchronous commands have replied by the time invoke_dispatcher returns, while task commands run
 * on the fixture's runtime, so ReplyBox carries the reply between threads under a lock. One test
 * needs no Dispatcher and checks the lookup from names to ids and the split between synchronous
 * and task commands.
 */
#include "shell/dispatcher.h"

#include "common/json_writer.h"
#include "runtime/runtime.h"
#include "shell/app_settings.h"
#include "unit/shell/named_command_table.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace dravin {
namespace {

using testing::named_table;

// Collects the one reply of a call, from whichever thread sends it.
class ReplyBox {
public:
    // The returned function keeps a pointer to this box, so the box has to stay alive until the
    // reply has been sent. The reply and the sending thread's id are stored under one lock, so a
    // reader that sees the reply also sees the matching thread.
    Responder responder()
    {
        return [this](CommandReply reply) {
            std::lock_guard lock(lock_);
            reply_ = std::move(reply);
            thread_ = std::this_thread::get_id();
            ready_.notify_all();
        };
    }
    // Looks without waiting: an empty result means that no reply has been sent yet. This is how a
    // test tells an answer given inside the call from one that comes later.
    std::optional<CommandReply> now()
    {
        std::lock_guard lock(lock_);
        return reply_;
    }
    // The predicate is checked before sleeping, so a reply that came before the wait is not lost,
    // and spurious wake-ups are ignored. After 10 seconds without a reply the result is a failed
    // one with the text "no reply", so a lost answer shows up as a mismatch and not as a hang
    // here.
    CommandReply wait()
    {
        std::unique_lock lock(lock_);
        ready_.wait_for(lock, std::chrono::seconds(10), [this] { return reply_.has_value(); });
        return reply_.value_or(CommandReply{.ok = false, .error = "no reply"});
    }
    // Holds a default-constructed id, which matches no running thread, until a reply has arrived.
    std::thread::id thread()
    {
        std::lock_guard lock(lock_);
        return thread_;
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::optional<CommandReply> reply_;
    std::thread::id thread_;
};

JsonNode args(std::string_view text)
{
    auto parsed = parse_json_document(text);
    EXPECT_TRUE(parsed);
    return with_page_member_order(std::move(*parsed));
}


class DispatcherTest : public ::testing::Test {
protected:
    Runtime runtime{2, 1};

    // Makes one call and blocks for its answer, whichever way the command runs. An unknown name
    // makes invoke_dispatcher return false; returning the marker "<not handled>" at once avoids
    // waiting 10 seconds for a reply that is not coming.
    CommandReply call(Dispatcher& dispatcher, std::string name, std::string_view arguments)
    {
        ReplyBox box;
        bool handled = dispatcher.invoke_dispatcher({std::move(name), args(arguments), box.responder()});
        if (!handled)
            return CommandReply{.ok = false, .error = "<not handled>"};
        return box.wait();
    }
};

TEST_F(DispatcherTest, FrameworkTexts)
{
    // Slots left as they are fail with their own name. If a bad argument slipped past the checks,
    // the error would be just "save_settings", for example, and would differ from the longer text
    // the case wants.
    CommandTable table = named_table();
    table.cancel_install_job = [](std::string) -> CommandTask<Nothing> { co_return Nothing{}; };
    table.get_settings = []() -> CommandTask<AppSettings> { co_return AppSettings{}; };
    // Answers which depth it was asked for in the status's e-mail.
    table.get_auth_status = [](AuthStatusDepth depth) -> CommandTask<AuthStatus> {
        co_return AuthStatus{.authenticated = false,
                             .email = depth == AuthStatusDepth::FilesOnly ? "files" : "checked",
                             .accounts = {}};
    };
    Dispatcher dispatcher(std::move(table), runtime.executor());

    // With ok false, want is the error text or the "<not handled>" marker; with ok true it is the
    // exact JSON of the value.
    struct Case {
        const char* name;
        std::string command;
        const char* arguments;
        bool ok;
        std::string want;
    };
    // Some rows differ in one detail only. A null jobId is a type error because the text is
    // required, while a null check_session counts as absent and gives the default depth,
    // "checked". In the reverse_backup row bundleId is missing and outputDir has the wrong type,
    // so the complaint about bundleId shows which one is read first.
    const Case cases[] = {
        {"trailing space is unknown", "get_settings ", "{}", false, "<not handled>"},
        {"other letter case is unknown", "Get_Settings", "{}", false, "<not handled>"},
        {"missing key", "save_settings", "{}", false, "command save_settings missing required key settings"},
        {"null text", "cancel_install_job", R"({"jobId":null})", false,
         "invalid args `jobId` for command `cancel_install_job`: invalid type: null, expected a string"},
        {"number text", "cancel_install_job", R"({"jobId":5})", false,
         "invalid args `jobId` for command `cancel_install_job`: invalid type: integer `5`, expected a string"},
        {"missing input", "delete_cached_ipa", "{}", false, "command delete_cached_ipa missing required key input"},
        {"bad input", "select_device", R"({"input":{}})", false,
         "invalid args `input` for command `select_device`: missing field `udid`"},
        {"bad settings", "save_settings", R"({"settings":{"downloads_dir":"/d","auto_update":true}})", false,
         "invalid args `settings` for command `save_settings`: missing field `theme`"},
        {"reverse_backup reads bundleId first", "reverse_backup", R"({"outputDir":1})", false,
         "command reverse_backup missing required key bundleId"},
        {"version info ignores extra keys", "get_app_version_info", R"({"jobId":"x"})", true,
         R"({"version":"1.0.1","build":"1","beta":true})"},
        {"body answers null", "cancel_install_job", R"({"jobId":"x","extra":[1]})", true, "null"},
        {"the status checks the session unless told", "get_auth_status", "{}", true,
         R"({"authenticated":false,"email":"checked","accounts":[]})"},
        {"a null flag is left out", "get_auth_status", R"({"check_session":null})", true,
         R"({"authenticated":false,"email":"checked","accounts":[]})"},
        {"the status from the files alone", "get_auth_status", R"({"check_session":false})", true,
         R"({"authenticated":false,"email":"files","accounts":[]})"},
        {"a flag that is no boolean", "get_auth_status", R"({"check_session":"no"})", false,
         "invalid args `check_session` for command `get_auth_status`: invalid type: string \"no\", expected a boolean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandReply reply = call(dispatcher, c.command, c.arguments);
        EXPECT_EQ(reply.ok, c.ok);
        // Compares only the half of the reply that its ok flag selects; the line before has
        // already checked the flag itself.
        EXPECT_EQ(reply.ok ? reply.value_json : reply.error, c.want);
    }
    // The name is put into the text unchanged, so its trailing space and the text's own space give
    // two spaces before "not found".
    EXPECT_EQ(command_not_found_text("get_settings "), "Command get_settings  not found");
}

TEST_F(DispatcherTest, EachCommandReachesItsOwnSlot)
{
    Dispatcher dispatcher(named_table(), runtime.executor());
    // Writing out a default AppSettings gives every key the save_settings reader requires, so the
    // call gets past argument decoding and reaches its slot.
    JsonWriter settings;
    write_app_settings(settings, AppSettings{});
    const std::string save_args = R"({"settings":)" + settings.take() + "}";
    const std::string catalog_input = R"({"input":{"title":"T","bundle_id":"b","in_store":false}})";
    // Each entry carries arguments that decode without error. Otherwise the reply would be a
    // decoding error and would say nothing about the slot.
    const std::pair<const char*, std::string> calls[] = {
        {"get_settings", "{}"},
        {"save_settings", save_args},
        {"get_ipatool_random_passphrase", "{}"},
        {"regenerate_ipatool_random_passphrase", "{}"},
        {"list_action_history", "{}"},
        {"list_connected_devices", "{}"},
        {"select_device", R"({"input":{"udid":"u"}})"},
        {"get_device_info", "{}"},
        {"trust_device", "{}"},
        {"list_installed_apps", "{}"},
        {"reverse_backup", R"({"bundleId":"b","outputDir":"/o"})"},
        {"enqueue_catalog_install", catalog_input},
        {"enqueue_catalog_export", catalog_input},
        {"enqueue_local_install", R"({"path":"/a.ipa"})"},
        {"enqueue_open_exports_folder", "{}"},
        {"list_install_jobs", "{}"},
        {"cancel_install_job", R"({"jobId":"j"})"},
        {"retry_install_job", R"({"jobId":"j"})"},
        {"login_apple", R"({"input":{"email":"a@b.c","password":"p"}})"},
        {"logout_apple", "{}"},
        {"get_auth_status", "{}"},
        {"switch_apple_account", R"({"input":{"email":"a@b.c"}})"},
        {"remove_apple_account", R"({"input":{"email":"a@b.c"}})"},
        {"list_cached_ipas", "{}"},
        {"get_cache_size", "{}"},
        {"clear_cache", "{}"},
        {"delete_cached_ipa", R"({"input":{"filename":"a.ipa"}})"},
        {"get_exports_dir", "{}"},
        {"open_exports_folder", "{}"},
        {"fetch_catalog", "{}"},
        {"fetch_app_info", R"({"appId":"1"})"},
        {"resolve_catalog_install", R"({"input":{"appId":"1"}})"},
        {"probe_account_restore_for_app", R"({"input":{"appId":"1"}})"},
        {"probe_account_restore_catalog", "{}"},
        {"check_for_update", "{}"},
        {"download_update", R"({"url":"https://u"})"},
        {"install_downloaded_update", R"({"path":"/u"})"},
    };
    // All but get_app_version_info, which has a fixed answer and no slot.
    EXPECT_EQ(std::size(calls), static_cast<std::size_t>(command_count - 1));
    for (const auto& [name, arguments] : calls) {
        SCOPED_TRACE(name);
        CommandReply reply = call(dispatcher, name, arguments);
        EXPECT_FALSE(reply.ok);
        // The slot's body fails with the slot's name, so a command wired to its neighbour's slot
        // would answer with the neighbour's name.
        EXPECT_EQ(reply.error, name);
    }
}

TEST_F(DispatcherTest, SyncCommandsAnswerBeforeReturningTasksRunOnWorkers)
{
    std::atomic<int> sync_calls{0};
    CommandTable table = named_table();
    auto caller = std::this_thread::get_id();
    // Written by the task body and read here only after wait() has returned. The reply follows the
    // body and passes through the box's lock, which orders the write before the read, so no atomic
    // is needed.
    std::thread::id body_thread;
    table.get_exports_dir = [&]() -> Result<std::string> {
        ++sync_calls;
        return std::string("/home/u/Downloads/Dravin");
    };
    // A coroutine lambda reaches its captures through the lambda object and not through its own
    // frame, so the stored body and the locals it refers to must outlive the run. Here the test
    // waits for the reply before any of them goes out of scope.
    table.list_install_jobs = [&]() -> CommandTask<std::vector<InstallJob>> {
        body_thread = std::this_thread::get_id();
        co_return std::vector<InstallJob>{};
    };
    Dispatcher dispatcher(std::move(table), runtime.executor());

    ReplyBox sync_box;
    ASSERT_TRUE(dispatcher.invoke_dispatcher({"get_exports_dir", args("{}"), sync_box.responder()}));
    // Uses now() and not wait(), since waiting would also accept an answer that came after the
    // call had returned.
    auto immediate = sync_box.now();
    ASSERT_TRUE(immediate) << "a synchronous command answers inside the call";
    EXPECT_EQ(immediate->value_json, R"("/home/u/Downloads/Dravin")");
    EXPECT_EQ(sync_box.thread(), caller);

    ReplyBox task_box;
    ASSERT_TRUE(dispatcher.invoke_dispatcher({"list_install_jobs", args("{}"), task_box.responder()}));
    CommandReply reply = task_box.wait();
    EXPECT_EQ(reply.value_json, "[]");
    EXPECT_NE(body_thread, caller) << "task bodies run on the runtime";
    EXPECT_EQ(sync_calls.load(), 1);
}

TEST_F(DispatcherTest, SplitMatchesTheCommandList)
{
    // open_exports_folder asks the desktop's bus, which may take seconds: it runs as a task.
    const char* sync_names[] = {"clear_cache", "get_cache_size", "get_exports_dir", "delete_cached_ipa",
                                "get_app_version_info"};
    int sync_count = 0;
    // Walks the ids as the integers from 0 to command_count - 1, so the enum has to be contiguous.
    // Turning each id into its name and back catches a misspelled or duplicated name.
    for (int i = 0; i < command_count; ++i) {
        auto id = static_cast<CommandId>(i);
        EXPECT_EQ(match_command(command_name(id)), id) << command_name(id);
        if (command_runs(id) == CommandRuns::Sync)
            ++sync_count;
    }
    // Five synchronous commands in total, together with the five names checked below, means that
    // no other command can be synchronous. Moving a command to or from that group needs both the
    // count and the list changed.
    EXPECT_EQ(sync_count, 5);
    EXPECT_EQ(command_runs(CommandId::OpenExportsFolder), CommandRuns::Task);
    for (const char* name : sync_names) {
        auto id = match_command(name);
        ASSERT_TRUE(id) << name;
        EXPECT_EQ(command_runs(*id), CommandRuns::Sync) << name;
    }
    // It reads cache.json, which must not hold up the window's main loop.
    EXPECT_EQ(command_runs(CommandId::ListActionHistory), CommandRuns::Task);
    // They may ask the Secret Service over the session bus, which need not answer.
    for (auto id : {CommandId::GetIpatoolRandomPassphrase, CommandId::RegenerateIpatoolRandomPassphrase,
                    CommandId::GetSettings, CommandId::SaveSettings})
        EXPECT_EQ(command_runs(id), CommandRuns::Task) << command_name(id);
    // Lookup takes whole names only: neither an empty name nor a known name with one letter added
    // matches.
    EXPECT_FALSE(match_command(""));
    EXPECT_FALSE(match_command("get_app_version_infoo"));
}

TEST_F(DispatcherTest, ThrowingBodyStillAnswers)
{
    CommandTable table = named_table();
    table.get_device_info = []() -> CommandTask<DeviceInfo> {
        throw std::runtime_error("boom");
        // Control does not get here, but the co_return makes the lambda a coroutine. Without it
        // the exception would leave the plain call that creates the task, and a failure inside a
        // running task would go untested.
        co_return DeviceInfo{};
    };
    // An ordinary function, so this exception leaves the body directly on the calling thread, and
    // the dispatcher has to turn it into a reply there.
    table.clear_cache = []() -> Result<Nothing> { throw std::runtime_error("sync boom"); };
    Dispatcher dispatcher(std::move(table), runtime.executor());
    CommandReply reply = call(dispatcher, "get_device_info", "{}");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "boom");

    ReplyBox sync_box;
    ASSERT_TRUE(dispatcher.invoke_dispatcher({"clear_cache", args("{}"), sync_box.responder()}));
    auto sync_reply = sync_box.now();
    ASSERT_TRUE(sync_reply) << "a synchronous body that throws still answers inside the call";
    EXPECT_FALSE(sync_reply->ok);
    EXPECT_EQ(sync_reply->error, "sync boom");
}

TEST_F(DispatcherTest, OverlappingTaskCallsBothAnswer)
{
    std::atomic<int> entered{0};
    CommandTable table = named_table();
    // Each body spins until both have entered, which holds its thread. The replies can therefore
    // come only if the second call starts on another thread while the first is still running; run
    // one after the other, the first would not finish.
    table.list_connected_devices = [&]() -> CommandTask<std::vector<DeviceInfo>> {
        ++entered;
        while (entered.load() < 2)
            std::this_thread::yield();
        co_return std::vector<DeviceInfo>{DeviceInfo{"u"}};
    };
    Dispatcher dispatcher(std::move(table), runtime.executor());
    // Both calls are started before either is waited for. Waiting for the first one earlier would
    // leave its body spinning for a second that had not been sent.
    ReplyBox first, second;
    dispatcher.invoke_dispatcher({"list_connected_devices", args("{}"), first.responder()});
    dispatcher.invoke_dispatcher({"list_connected_devices", args("{}"), second.responder()});
    EXPECT_TRUE(first.wait().ok);
    EXPECT_TRUE(second.wait().ok);
}

}  // namespace
}  // namespace dravin
