#include "jobs/ipa_purchase.h"

#include "jobs/job_progress.h"
#include "shell/settings_file.h"
#include "tools/ipatool_commands.h"
#include "tools/ipatool_output.h"
#include "tools/tool_messages.h"
#include "tools/tool_runner.h"
#include "tools/version_list_check.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <nlohmann/json.hpp>

namespace dravin {
namespace {

namespace asio = boost::asio;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::string joined_failures(const std::vector<std::string>& failures)
{
    std::string text;
    for (const auto& failure : failures) {
        if (!text.empty())
            text += "\n\n";
        text += failure;
    }
    return text;
}

asio::awaitable<void> pause_for(std::chrono::milliseconds duration)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<Result<bool>> account_lists_versions(Services& services, AppState& state, CatalogInstallInput input,
                                                     ToolPaths tools, std::string passphrase)
{
    auto check = co_await check_application_versions(services, state, tools.ipatool, std::move(passphrase),
                                                     input.bundle_id, input.app_store_id);
    // A client without list-versions cannot tell: that is no "not held".
    if (check.end == VersionListEnd::ClientTooOld)
        co_return fail(check.failure_text);
    // An entry without a version id matches exactly a list that is not empty; a list that
    // could not be had holds nothing for the download, which may purchase by itself.
    co_return check.listed() && version_id_matches(nlohmann::json::object(), check.ids);
}

asio::awaitable<Result<PurchasePhase>> purchase_for_download(Services& services, AppState& state,
                                                             std::string job_id, CatalogInstallInput input,
                                                             ToolPaths tools, std::string passphrase,
                                                             double start_percent)
{
    emit_install_progress(services, state, job_id, "purchase", start_percent, purchase_message, JobStatus::Running,
                          std::nullopt);
    std::vector<std::string> failures;
    for (auto& attempt : ipatool_purchase_attempts(passphrase, input.bundle_id, input.app_store_id)) {
        ToolRunRequest purchase{
            .path = tools.ipatool,
            .args = std::move(attempt.args),
            .timeout = ipatool_purchase_timeout,
            .link = std::nullopt,
        };
        auto outcome = co_await run_tool(services, std::move(purchase));
        if (outcome.ok()) {
            co_await pause_for(purchase_settle_pause);
            co_return PurchasePhase{};
        }
        const std::string& text = outcome.failure->text;
        if (contains(text, purchases_not_set_up_text))
            co_return fail(text);
        // No 2.x client has "purchase -i": its refusal says nothing of the app, and the
        // by-bundle attempt's failure stays the one that counts.
        if (attempt.flag == "-i" && mentions_old_client(failure_keyword_text(*outcome.failure)))
            continue;
        failures.push_back("Попытка " + attempt.label() + ":\n" + text);
    }

    auto listed = co_await account_lists_versions(services, state, input, tools, passphrase);
    if (!listed)
        co_return listed.error();
    if (*listed)
        co_return PurchasePhase{};
    // A specific refusal (an expired session, a region) is the answer; a general failure or
    // "not in the purchases" still lets the download try, which may purchase by itself.
    if (!failures.empty() && !detailed_errors_switch.load()) {
        const std::string& last = failures.back();
        if (!contains(last, "завершился с ошибкой") && !contains(last, "не найдено в покупках"))
            co_return fail(last);
    }
    co_return PurchasePhase{.attempts_text = joined_failures(failures)};
}

}  // namespace dravin
