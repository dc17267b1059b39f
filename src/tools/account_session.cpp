#include "tools/account_session.h"

#include "common/unicode_text.h"
#include "platform/credential_store.h"
#include "shell/cache_index.h"
#include "shell/keychain_passphrase.h"
#include "shell/store_calls.h"
#include "tools/client_folder_owner.h"
#include "tools/device_queries.h"
#include "tools/ipatool_commands.h"
#include "tools/ipatool_output.h"
#include "tools/session_files.h"
#include "tools/tool_messages.h"
#include "tools/tool_patterns.h"
#include "tools/tool_paths.h"
#include "tools/tool_runner.h"

#include <algorithm>

namespace dravin {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

std::optional<std::string> non_blank_email(std::string_view text)
{
    std::string email = normalize_email(text);
    if (email.empty())
        return std::nullopt;
    return email;
}

// The credential store's copy of the active Apple ID, for an index that names none.
std::optional<std::string> stored_active_account(const Services& services)
{
    CredentialStore::Entry entry = services.credentials->get(auth_email_user);
    if (entry.lookup != CredentialStore::Lookup::Found)
        return std::nullopt;
    return non_blank_email(entry.value);
}

std::vector<fs::path> sorted_search_dirs(const fs::path& downloads_dir, const std::optional<fs::path>& client_dir)
{
    std::vector<fs::path> dirs{downloads_dir};
    if (client_dir)
        dirs.push_back(*client_dir);
    // path's ordering compares component by component.
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    return dirs;
}

// Whether the client itself answered about its session (an e-mail or a failure of its own).
bool is_session_answer(const SessionCheck& check)
{
    return check.stage == SessionCheckStage::Answered || check.stage == SessionCheckStage::Failed;
}

SessionCheck check_failed(SessionCheckStage stage, std::string text)
{
    SessionCheck check{.stage = stage, .email = {}, .failure_text = text, .keyword_text = text};
    return check;
}

}  // namespace

std::optional<std::string> active_account_of(const AppCache& cache)
{
    // A present but blank active account means none, whatever the older member holds.
    const std::optional<std::string>& taken = cache.active_account_email ? cache.active_account_email : cache.auth_email;
    if (!taken)
        return std::nullopt;
    return non_blank_email(*taken);
}

std::optional<std::string> read_cached_active_account(const Services& services)
{
    return active_account_of(load_app_cache(services));
}

Result<std::optional<std::string>> set_aside_active_session(
    const Services& services, const std::function<bool(const std::optional<std::string>&)>& set_aside,
    const std::optional<std::string>& keep_awaiting_code)
{
    clear_stale_cookie_lock(services, CookieLockMode::Normal);
    std::optional<std::string> previous = read_cached_active_account(services);
    if (auto settled = settle_client_folder(services, previous, keep_awaiting_code); !settled)
        return settled.error();
    if (!set_aside(previous))
        return previous;
    if (previous) {
        if (auto saved = save_account_session(services, *previous); !saved)
            return saved.error();
    }
    if (auto marked = mark_client_folder_changing(services); !marked)
        return marked.error();
    clear_ipatool_session(services);
    return previous;
}

asio::awaitable<std::optional<std::string>> cached_active_account_email(Services& services)
{
    co_return co_await on_blocking_pool(services, [&services] { return read_cached_active_account(services); });
}

asio::awaitable<std::optional<std::string>> active_account_email(Services& services)
{
    if (auto cached = co_await cached_active_account_email(services))
        co_return cached;
    co_return co_await on_store_lane(services, [&services] { return stored_active_account(services); });
}

asio::awaitable<SessionCheck> check_ipatool_session(Services& services, std::chrono::seconds timeout)
{
    auto tools = co_await resolve_app_store_tools(services);
    if (!tools)
        co_return check_failed(SessionCheckStage::ToolsMissing, tools.error_text());
    auto key = co_await resolve_ipatool_key_on_lane(services);
    if (!key) {
        // A store that did not answer says nothing of the session itself.
        const auto stage =
            is_store_failure(key.error_text()) ? SessionCheckStage::StoreFailed : SessionCheckStage::PassphraseFailed;
        co_return check_failed(stage, key.error_text());
    }
    ToolRunRequest request{.path = tools->ipatool, .args = ipatool_auth_info_args(*key), .timeout = timeout,
                           .link = std::nullopt, .secrets = {}};
    ToolOutcome outcome = co_await run_tool(services, std::move(request));
    if (!outcome.ok()) {
        SessionCheck check = check_failed(SessionCheckStage::Failed, strip_ansi(outcome.failure->text));
        check.keyword_text = failure_keyword_text(*outcome.failure);
        co_return check;
    }
    auto email = parse_auth_info(outcome.output);
    if (!email)
        co_return check_failed(SessionCheckStage::Failed, email.error_text());
    co_return SessionCheck{.stage = SessionCheckStage::Answered, .email = normalize_email(*email), .failure_text = {},
                           .keyword_text = {}};
}

asio::awaitable<Result<std::string>> query_ipatool_session(Services& services)
{
    SessionCheck check = co_await check_ipatool_session(services, ipatool_session_timeout);
    if (!check.ok())
        co_return fail(std::move(check.failure_text));
    co_return std::move(check.email);
}

Result<void> forget_active_account(const Services& services)
{
    CredentialStore* store = services.credentials;
    post_store_work(services, [store] { (void)store->remove(auth_email_user); });
    auto forgotten = change_app_cache(services, [](AppCache& cache) -> Result<void> {
        cache.auth_email.reset();
        cache.active_account_email.reset();
        return {};
    });
    clear_ipatool_session(services);
    (void)mark_client_folder_owner(services, std::nullopt);
    return forgotten;
}

asio::awaitable<Result<void>> confirm_client_folder_owner(Services& services, std::optional<std::string> owner)
{
    if (!owner)
        co_return Result<void>{};
    auto needs_asking = [&services, &owner] {
        (void)bring_back_client_folder(services);
        if (!has_ipatool_session(services))
            return false;
        // Without a record (an earlier release's data) the folder counts as the active
        // account's: it is asked about all the same.
        auto record = read_client_folder_owner(services);
        return !record || client_folder_belongs_to(services, *owner);
    };
    if (!co_await on_blocking_pool(services, needs_asking))
        co_return Result<void>{};
    SessionCheck check = co_await check_ipatool_session(services, ipatool_session_timeout);
    if (check.ok() && check.email == *owner)
        co_return Result<void>{};
    // Without the client or its key (a store that fails or does not answer) nobody can tell
    // whose session it is: the folder stays as it is, and the step that needs them stops here,
    // before anything is set aside.
    if (!is_session_answer(check))
        co_return fail(std::move(check.failure_text));
    auto nobodys = [&services] { return mark_client_folder_owner(services, std::nullopt); };
    co_return co_await on_blocking_pool(services, nobodys);
}

asio::awaitable<Result<std::string>> ensure_session_matches_account(Services& services, AppState& state)
{
    (void)state;  // the caller's session_lock is all this needs of the state
    auto active = co_await active_account_email(services);
    if (!active)
        co_return fail(sign_in_first_text);
    // A folder left by an interrupted step goes back to the active account's copy first.
    auto settle = [&services, &active] { return settle_client_folder(services, active); };
    if (auto settled = co_await on_blocking_pool(services, settle); !settled)
        co_return settled.error();
    SessionCheck first = co_await check_ipatool_session(services, ipatool_session_timeout);
    if (first.ok() && first.email == *active)
        co_return *active;
    // A missing client, an unreadable settings file or a credential store that does not answer
    // says nothing about the session: its own text is the answer, and no copy is put back.
    if (!is_session_answer(first))
        co_return fail(std::move(first.failure_text));

    auto restore = [&services, &active]() -> Result<void> {
        if (auto marked = mark_client_folder_changing(services); !marked)
            return marked;
        clear_ipatool_session(services);
        if (auto restored = restore_account_session(services, *active); !restored)
            return restored;
        return mark_client_folder_owner(services, *active);
    };
    if (auto restored = co_await on_blocking_pool(services, restore); !restored)
        co_return restored.error();

    SessionCheck second = co_await check_ipatool_session(services, ipatool_session_timeout);
    if (!is_session_answer(second))
        co_return fail(std::move(second.failure_text));
    if (!second.ok())
        co_return fail("Сессия " + *active + " истекла или повреждена. Войдите в этот Apple ID снова. Технически: " +
                       second.failure_text);
    if (second.email != *active)
        co_return fail("Сохранённая сессия принадлежит другому Apple ID (" + second.email + "), ожидался " + *active +
                       ". Войдите в " + *active + " снова.");
    co_return *active;
}

asio::awaitable<void> discard_active_session(Services& services, AppState& state,
                                             std::optional<std::string> job_account)
{
    // A switch or sign-in may be putting session files back: the discard waits its turn, and
    // then leaves alone an Apple ID that became active meanwhile.
    auto guard = co_await state.session_lock->lock();
    auto still_active = [&services, &job_account] { return read_cached_active_account(services) == job_account; };
    if (!co_await on_blocking_pool(services, still_active))
        co_return;
    // What the job read may have been another run's `account` caught half written: only a
    // session that the client, asked again on its own, still finds damaged is discarded.
    SessionCheck check = co_await check_ipatool_session(services, ipatool_session_timeout);
    if (check.stage != SessionCheckStage::Failed || !mentions_session_corrupt(check.keyword_text))
        co_return;
    auto discard = [&services, &job_account] {
        if (job_account)
            (void)remove_account_session(services, *job_account);
        // The job that found the session broken has failed already; its end says so.
        (void)forget_active_account(services);
    };
    co_await on_blocking_pool(services, discard);
    // The active Apple ID is gone: answers cached for it no longer hold.
    clear_account_caches(state);
}

std::vector<fs::path> ipa_search_dirs(const Services& services, const fs::path& downloads_dir)
{
    return sorted_search_dirs(downloads_dir, ipatool_home_dir(services));
}

}  // namespace dravin
