// The executor's steps as the program runs them: the device layer, the Apple ID session and
// the IPA download and export copy.
#include "jobs/job_executor.h"

#include "shell/command_table.h"
#include "tools/account_session.h"
#include "tools/device_queries.h"

namespace dravin {

namespace asio = boost::asio;

namespace {

template <class Value>
asio::awaitable<Result<Value>> not_built()
{
    co_return fail(not_built_text);
}

}  // namespace

JobSteps real_job_steps(Services& services, AppState& state)
{
    Services* s = &services;
    AppState* st = &state;
    JobSteps steps;
    steps.find_connected_device = [s] { return find_connected_device(*s); };
    steps.active_account_email = [s] { return active_account_email(*s); };
    steps.cached_active_account_email = [s] { return cached_active_account_email(*s); };
    steps.selected_device_udid = [s] { return selected_device_udid(*s); };
    steps.ensure_session_matches_account = [s, st] { return ensure_session_matches_account(*s, *st); };
    // FIXME: the IPA download, the export copy and opening the folder arrive with their own change.
    steps.download_ipa = [](std::string, CatalogInstallInput, double, double) { return not_built<std::string>(); };
    steps.install_ipa_on_device = [s, st](std::string job_id, std::string path, double start, double end) {
        return install_ipa_on_device(*s, *st, std::move(job_id), std::move(path), start, end);
    };
    steps.copy_ipa_to_exports = [](std::string, std::string, std::string) { return not_built<std::string>(); };
    steps.open_exports_dir = [] { return not_built<void>(); };
    steps.discard_active_session = [s, st] { return discard_active_session(*s, *st); };
    return steps;
}

}  // namespace dravin
