/*
 * Runs one call from the page: finds its id by name, reads its arguments, calls the matching body
 * in the command table and answers with JSON text or an error text. invoke_dispatcher sends five
 * ids through run_sync, which answers before it returns, and the rest through start_task, which
 * spawns a coroutine on task_executor_ and answers when that ends. Both paths share the argument
 * readers and reply_from, and turn a body's exception into an error reply. Tasks refer to slots
 * inside table_, so the Dispatcher has to stay alive and in place until the last of them has
 * finished.
 */
#include "shell/dispatcher.h"

#include "common/json_writer.h"
#include "runtime/runtime.h"
#include "shell/record_writers.h"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <memory>

namespace dravin {
namespace {

namespace asio = boost::asio;

// These overloads take the special success values, and the template below takes the remaining
// records. They have to stay above reply_from: for a type such as std::string, which lives outside
// this namespace, an overload declared later would not be found when reply_from is instantiated,
// and the template would be picked instead.
std::string encode_value(const Nothing&) { return "null"; }
std::string encode_value(const std::string& text)
{
    std::string out;
    append_json_string(out, text);
    return out;
}
std::string encode_value(std::uint64_t number) { return std::to_string(number); }
std::string encode_value(const nlohmann::json& value)
{
    JsonWriter writer;
    writer.value(value);
    return writer.take();
}
std::string encode_value(const AppSettings& settings)
{
    JsonWriter writer;
    write_app_settings(writer, settings);
    return writer.take();
}
template <class Record>
std::string encode_value(const Record& record)
{
    return to_json_text(record);
}

template <class Value>
CommandReply reply_from(const Result<Value>& result)
{
    if (!result)
        return CommandReply{.ok = false, .error = result.error_text()};
    return CommandReply{.ok = true, .value_json = encode_value(*result)};
}

CommandReply refused(std::string text) { return CommandReply{.ok = false, .error = std::move(text)}; }

// A plain text argument under `key`.
Result<std::string> text_arg(const CommandCall& call, std::string_view key)
{
    const JsonNode* value = call.args.find(key);
    if (!value)
        return fail(missing_key_text(call.name, key));
    // An explicit null is present but not a string, so it gets the invalid-type text rather than
    // the missing-key one.
    if (!value->is_string())
        return fail(invalid_args_text(key, call.name, invalid_type_text(*value, "a string")));
    return value->text;
}

// A flag argument under `key` that may be left out (or null), then `absent`.
Result<bool> optional_flag_arg(const CommandCall& call, std::string_view key, bool absent)
{
    const JsonNode* value = call.args.find(key);
    // Only a missing key or a null falls back to `absent`. The string "false" is present and not a
    // boolean, so it is refused rather than read as a flag.
    if (!value || value->is_null())
        return absent;
    if (!value->is_boolean())
        return fail(invalid_args_text(key, call.name, invalid_type_text(*value, "a boolean")));
    return value->boolean;
}

// A record argument under `key`, read by `reader`.
template <class Reader>
auto record_arg(const CommandCall& call, std::string_view key, Reader reader) -> decltype(reader(call.args))
{
    const JsonNode* value = call.args.find(key);
    if (!value)
        return fail(missing_key_text(call.name, key));
    auto record = reader(*value);
    // The reader knows neither the key nor the command, so its text is only the tail: a fault F in
    // the record of select_device becomes "invalid args `input` for command `select_device`: F".
    if (!record)
        return fail(invalid_args_text(key, call.name, record.error_text()));
    return record;
}

// Fixes the second argument, so that record_arg can call the reader with the node alone.
Result<AppSettings> read_settings_arg(const JsonNode& value) { return read_app_settings(value, RepeatedKeys::LastStands); }

using TaskWork = std::function<asio::awaitable<CommandReply>(const CommandCall&)>;

}  // namespace

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string missing_key_text(std::string_view command, std::string_view key)
{
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view fault)
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(fault);
}

// Has to agree with the switches of sync_reply and start_task. An id not named here counts as a
// task, so a new command with a case in sync_reply alone would be sent to start_task and refused
// as not found.
CommandRuns command_runs(CommandId id)
{
    switch (id) {
    case CommandId::ClearCache:
    case CommandId::GetCacheSize:
    case CommandId::GetExportsDir:
    case CommandId::DeleteCachedIpa:
    case CommandId::GetAppVersionInfo:
        return CommandRuns::Sync;
    default:
        return CommandRuns::Task;
    }
}

AppVersionInfo app_version_info() { return AppVersionInfo{.version = "1.0.1", .build = "1", .beta = true}; }

Dispatcher::Dispatcher(CommandTable table, asio::any_io_executor task_executor)
    : table_(std::move(table)), task_executor_(std::move(task_executor))
{
}

// False means the name is unknown and `respond` has not been called, so the answer is left to the
// caller. True means only that the call was taken on; the answer may still be a refusal, since
// arguments are read later, inside the chosen path.
bool Dispatcher::invoke_dispatcher(CommandCall call)
{
    std::optional<CommandId> id = match_command(call.name);
    if (!id)
        return false;
    if (command_runs(*id) == CommandRuns::Sync)
        run_sync(*id, call);
    else
        start_task(*id, std::move(call));
    return true;
}

void Dispatcher::run_sync(CommandId id, CommandCall& call)
{
    CommandReply reply;
    // An exception must not reach the window's main loop: it answers like a failed task.
    try {
        reply = sync_reply(id, call);
    } catch (...) {
        reply = refused(exception_text(std::current_exception()));
    }
    // Stands outside the try, so an exception thrown by `respond` itself does not lead to a second
    // answer.
    call.respond(std::move(reply));
}

CommandReply Dispatcher::sync_reply(CommandId id, const CommandCall& call)
{
    auto& t = table_;
    CommandReply reply;
    switch (id) {
    case CommandId::DeleteCachedIpa: {
        auto input = record_arg(call, "input", read_cached_ipa_input);
        reply = input ? reply_from(t.delete_cached_ipa(std::move(*input))) : refused(input.error_text());
        break;
    }
    case CommandId::ClearCache: reply = reply_from(t.clear_cache()); break;
    case CommandId::GetCacheSize: reply = reply_from(t.get_cache_size()); break;
    case CommandId::GetExportsDir: reply = reply_from(t.get_exports_dir()); break;
    case CommandId::GetAppVersionInfo: reply = reply_from(Result<AppVersionInfo>(app_version_info())); break;
    default: reply = refused(command_not_found_text(call.name)); break;  // only synchronous ids come here
    }
    return reply;
}

// Chooses `work` by id, then spawns it. Reading the arguments is part of `work`, so it happens in
// the coroutine and not in the caller.
void Dispatcher::start_task(CommandId id, CommandCall call)
{
    const CommandTable& t = table_;
    TaskWork work;
    // Each body reads its keyed arguments first, in the order of its parameters.
    auto no_args = [](const auto& slot) -> TaskWork {
        // The captured reference names the slot inside table_, not the parameter of this helper,
        // so it stays valid after start_task returns.
        return [&slot](const CommandCall&) -> asio::awaitable<CommandReply> { co_return reply_from(co_await slot()); };
    };
    auto one_text = [](const auto& slot, std::string_view key) -> TaskWork {
        // `key` is a view held until the coroutine runs; the cases below pass string literals,
        // which outlive it.
        return [&slot, key](const CommandCall& c) -> asio::awaitable<CommandReply> {
            auto text = text_arg(c, key);
            if (!text)
                co_return refused(text.error_text());
            co_return reply_from(co_await slot(std::move(*text)));
        };
    };
    auto one_input = [](const auto& slot, auto reader) -> TaskWork {
        return [&slot, reader](const CommandCall& c) -> asio::awaitable<CommandReply> {
            auto input = record_arg(c, "input", reader);
            if (!input)
                co_return refused(input.error_text());
            co_return reply_from(co_await slot(std::move(*input)));
        };
    };
    // A function pointer loses default arguments, so read_catalog_install_input cannot be handed
    // to one_input itself. This wrapper calls it with the node alone and so keeps its default,
    // LastStands.
    auto catalog_input = [](const JsonNode& value) { return read_catalog_install_input(value); };

    switch (id) {
    case CommandId::LoginApple: work = one_input(t.login_apple, read_login_input); break;
    case CommandId::LogoutApple: work = no_args(t.logout_apple); break;
    case CommandId::GetAuthStatus:
        // "check_session": false answers from the files alone, without waiting on the store.
        work = [&t](const CommandCall& c) -> asio::awaitable<CommandReply> {
            // Left out or null means true, so a page that sends nothing gets CheckSession.
            auto check = optional_flag_arg(c, "check_session", true);
            if (!check)
                co_return refused(check.error_text());
            co_return reply_from(co_await t.get_auth_status(*check ? AuthStatusDepth::CheckSession
                                                                  : AuthStatusDepth::FilesOnly));
        };
        break;
    case CommandId::SwitchAppleAccount: work = one_input(t.switch_apple_account, read_account_email_input); break;
    case CommandId::RemoveAppleAccount: work = one_input(t.remove_apple_account, read_account_email_input); break;
    case CommandId::ListConnectedDevices: work = no_args(t.list_connected_devices); break;
    case CommandId::SelectDevice: work = one_input(t.select_device, read_select_device_input); break;
    case CommandId::GetDeviceInfo: work = no_args(t.get_device_info); break;
    case CommandId::TrustDevice: work = no_args(t.trust_device); break;
    case CommandId::ListInstalledApps: work = no_args(t.list_installed_apps); break;
    case CommandId::ReverseBackup:
        work = [&t](const CommandCall& c) -> asio::awaitable<CommandReply> {
            // The first fault ends the reading: with both keys missing, the refusal names bundleId
            // only.
            auto bundle_id = text_arg(c, "bundleId");
            if (!bundle_id)
                co_return refused(bundle_id.error_text());
            auto output_dir = text_arg(c, "outputDir");
            if (!output_dir)
                co_return refused(output_dir.error_text());
            co_return reply_from(co_await t.reverse_backup(std::move(*bundle_id), std::move(*output_dir)));
        };
        break;
    case CommandId::EnqueueCatalogInstall: work = one_input(t.enqueue_catalog_install, catalog_input); break;
    case CommandId::EnqueueCatalogExport: work = one_input(t.enqueue_catalog_export, catalog_input); break;
    case CommandId::EnqueueLocalInstall: work = one_text(t.enqueue_local_install, "path"); break;
    case CommandId::EnqueueOpenExportsFolder: work = no_args(t.enqueue_open_exports_folder); break;
    case CommandId::ListInstallJobs: work = no_args(t.list_install_jobs); break;
    case CommandId::ListActionHistory: work = no_args(t.list_action_history); break;
    case CommandId::GetSettings: work = no_args(t.get_settings); break;
    case CommandId::SaveSettings:
        work = [&t](const CommandCall& c) -> asio::awaitable<CommandReply> {
            auto settings = record_arg(c, "settings", read_settings_arg);
            if (!settings)
                co_return refused(settings.error_text());
            co_return reply_from(co_await t.save_settings(std::move(*settings)));
        };
        break;
    case CommandId::GetIpatoolRandomPassphrase: work = no_args(t.get_ipatool_random_passphrase); break;
    case CommandId::RegenerateIpatoolRandomPassphrase: work = no_args(t.regenerate_ipatool_random_passphrase); break;
    case CommandId::CancelInstallJob: work = one_text(t.cancel_install_job, "jobId"); break;
    case CommandId::RetryInstallJob: work = one_text(t.retry_install_job, "jobId"); break;
    case CommandId::ListCachedIpas: work = no_args(t.list_cached_ipas); break;
    case CommandId::OpenExportsFolder: work = no_args(t.open_exports_folder); break;
    case CommandId::FetchCatalog: work = no_args(t.fetch_catalog); break;
    case CommandId::FetchAppInfo: work = one_text(t.fetch_app_info, "appId"); break;
    case CommandId::ResolveCatalogInstall: work = one_input(t.resolve_catalog_install, read_resolve_catalog_input); break;
    case CommandId::ProbeAccountRestoreForApp:
        work = one_input(t.probe_account_restore_for_app, read_probe_account_restore_app_input);
        break;
    case CommandId::ProbeAccountRestoreCatalog: work = no_args(t.probe_account_restore_catalog); break;
    case CommandId::CheckForUpdate: work = no_args(t.check_for_update); break;
    case CommandId::DownloadUpdate: work = one_text(t.download_update, "url"); break;
    case CommandId::InstallDownloadedUpdate: work = one_text(t.install_downloaded_update, "path"); break;
    default:  // only task ids come here
        // Answered here and not spawned: `work` is still empty on this path, and calling an empty
        // std::function throws.
        call.respond(refused(command_not_found_text(call.name)));
        return;
    }

    // The coroutine and the completion handler both need the call after this function has
    // returned, the first for its arguments and the second for `respond`. Shared ownership keeps
    // it until both are done.
    auto shared_call = std::make_shared<CommandCall>(std::move(call));
    // The outer lambda owns `work` while it is awaited. A coroutine lambda reads its captures from
    // the closure object, not from its own frame, so they would dangle if `work` were destroyed at
    // the end of start_task.
    asio::co_spawn(
        task_executor_,
        [shared_call, work = std::move(work)]() -> asio::awaitable<CommandReply> { co_return co_await work(*shared_call); },
        [shared_call](std::exception_ptr error, CommandReply reply) {
            // After an exception `reply` is only a default value and has to be replaced before
            // answering.
            if (error)
                reply = refused(exception_text(error));
            shared_call->respond(std::move(reply));
        });
}

}  // namespace dravin
