#include "tools/apple_id_commands.h"

#include "shell/cache_index.h"
#include "shell/keychain_passphrase.h"
#include "tools/account_session.h"
#include "tools/client_folder_owner.h"
#include "tools/device_queries.h"
#include "tools/ipatool_commands.h"
#include "tools/session_files.h"
#include "tools/tool_messages.h"
#include "tools/tool_paths.h"
#include "tools/tool_runner.h"

namespace dravin {

namespace asio = boost::asio;

namespace {

SessionState state_of_check(const SessionCheck& check, const std::string& email)
{
    switch (check.stage) {
    case SessionCheckStage::Answered:
        return check.email == email ? SessionState::Active : SessionState::Expired;
    case SessionCheckStage::ToolsMissing:
        return SessionState::Expired;
    case SessionCheckStage::PassphraseFailed:
        return SessionState::Damaged;
    case SessionCheckStage::StoreFailed:
        // Settled by the caller: the store's silence tells nothing of the session.
        return SessionState::Saved;
    case SessionCheckStage::Failed:
        break;
    }
    if (mentions_two_factor(check.keyword_text))
        return SessionState::Needs2fa;
    if (mentions_session_corrupt(check.keyword_text))
        return SessionState::Damaged;
    return SessionState::Expired;
}

// The accounts as stored, with what their copies (and, for the active one, the client's
// folder) hold; the active account's state is settled by the caller.
struct StatusFiles {
    AuthStatus status;
    std::optional<std::size_t> active_index;
};

StatusFiles read_status_files(const Services& services)
{
    StatusFiles files;
    AppCache cache = load_app_cache(services);
    std::optional<std::string> active = active_account_of(cache);
    files.status.email = active;
    for (const AppleAccount& account : cache.apple_accounts) {
        AccountStatus entry{.email = account.email, .active = active == account.email, .session_saved = false,
                            .session_state = SessionState::NotSaved, .added_at = account.added_at};
        entry.session_saved = has_account_session(services, account.email) ||
                              (entry.active && has_ipatool_session(services));
        if (!entry.active)
            entry.session_state = entry.session_saved ? SessionState::Saved : SessionState::NotSaved;
        else if (entry.session_saved) {
            // What the files tell until the client is asked (or when it cannot be).
            entry.session_state = SessionState::Saved;
            files.active_index = files.status.accounts.size();
        }
        files.status.accounts.push_back(std::move(entry));
    }
    return files;
}

// Puts the previous account's session back after a failed switch; its failure is ignored,
// as the answer is the switch's own.
asio::awaitable<void> put_back(Services& services, const std::optional<std::string>& previous)
{
    auto restore = [&services, &previous] { (void)restore_previous_session(services, previous); };
    co_await on_blocking_pool(services, restore);
}

std::string switch_check_failure(const SessionCheck& check, const std::string& target)
{
    // The session was never asked about (no client, or a key the store did not give):
    // nothing says the target's copy is stale.
    if (check.stage == SessionCheckStage::ToolsMissing || check.stage == SessionCheckStage::PassphraseFailed ||
        check.stage == SessionCheckStage::StoreFailed)
        return check.failure_text;
    if (!check.ok()) {
        if (mentions_session_corrupt(check.keyword_text))
            return "Сессия Apple ID повреждена или сменился ключ ipatool. Выйдите из аккаунта и войдите снова — может "
                   "потребоваться код 2FA.";
        return "Сессия " + target +
               " устарела или не подходит для этого ключа ipatool. Войдите в этот Apple ID снова через форму ниже — "
               "Apple может запросить код 2FA. Технически: " +
               check.failure_text;
    }
    return "Восстановлена сессия другого Apple ID (" + check.email + "). Войдите в " + target +
           " снова через форму ниже — Apple может запросить код 2FA.";
}

// The removal of the active account: the first other stored account's copy goes into the
// client's cleared folder, then one save removes the account and makes that one active (or
// none), then the removed account's copy goes. A crash before the save leaves the removed
// account active with its copy; after it, the successor active with its session.
Result<void> hand_over_active_account(const Services& services, const std::string& email)
{
    clear_ipatool_session(services);
    std::optional<std::string> successor;
    for (const AppleAccount& account : load_app_cache(services).apple_accounts) {
        if (account.email != email) {
            successor = account.email;
            break;
        }
    }
    Result<void> restored;
    if (successor)
        restored = restore_account_session(services, *successor);
    const std::optional<std::string> next = restored ? successor : std::nullopt;
    if (auto removed = remove_account_handing_over(services, email, next); !removed) {
        (void)restore_previous_session(services, email);
        return removed;
    }
    if (!next)
        clear_ipatool_session(services);
    if (auto marked = mark_client_folder_owner(services, next); !marked)
        return marked;
    if (auto deleted = remove_account_session(services, email); !deleted)
        return deleted;
    return restored;
}

}  // namespace

asio::awaitable<AuthStatus> get_auth_status(Services& services, AuthStatusDepth depth)
{
    StatusFiles files = co_await on_blocking_pool(services, [&services] { return read_status_files(services); });
    if (files.active_index && depth == AuthStatusDepth::CheckSession) {
        AccountStatus& active = files.status.accounts[*files.active_index];
        SessionCheck check = co_await check_ipatool_session(services, ipatool_status_timeout);
        active.session_state = state_of_check(check, active.email);
        if (check.stage == SessionCheckStage::StoreFailed)
            active.session_error = check.failure_text;
    }
    for (const AccountStatus& account : files.status.accounts)
        files.status.authenticated = files.status.authenticated ||
                                     (account.active && account.session_state == SessionState::Active);
    co_return std::move(files.status);
}

asio::awaitable<Result<void>> switch_apple_account(Services& services, AppState& state, AccountEmailInput input)
{
    const std::string target = normalize_email(input.email);
    if (target.empty())
        co_return fail(no_email_text);
    auto guard = co_await state.session_lock->lock();

    // The folder is saved as the active account's copy below: only when it holds that session.
    std::optional<std::string> active = co_await cached_active_account_email(services);
    if (active != target) {
        Result<void> confirmed = co_await confirm_client_folder_owner(services, active);
        if (!confirmed)
            co_return confirmed.error();
    }
    auto prepare = [&services, &target] {
        return set_aside_active_session(services, [&target](const auto& previous) { return previous != target; });
    };
    auto prepared = co_await on_blocking_pool(services, prepare);
    if (!prepared)
        co_return prepared.error();
    const std::optional<std::string> previous = *prepared;
    if (previous == target)
        co_return Result<void>{};

    auto restore = [&services, &target] { return restore_account_session(services, target); };
    if (auto restored = co_await on_blocking_pool(services, restore); !restored) {
        co_await put_back(services, previous);
        co_return restored.error();
    }
    SessionCheck check = co_await check_ipatool_session(services, ipatool_session_timeout);
    if (!check.ok() || check.email != target) {
        co_await put_back(services, previous);
        co_return fail(switch_check_failure(check, target));
    }
    auto activate = [&services, &target]() -> Result<void> {
        if (auto marked = mark_client_folder_owner(services, target); !marked)
            return marked;
        return set_active_account(services, target);
    };
    if (auto activated = co_await on_blocking_pool(services, activate); !activated) {
        co_await put_back(services, previous);
        co_return activated.error();
    }
    clear_account_caches(state);
    co_return Result<void>{};
}

asio::awaitable<Result<void>> revoke_apple_account(Services& services, std::string email)
{
    email = normalize_email(email);
    if (email.empty())
        co_return fail(no_email_text);
    auto active = co_await cached_active_account_email(services);
    if (active != email) {
        auto forget = [&services, &email]() -> Result<void> {
            if (auto removed = remove_stored_account(services, email); !removed)
                return removed;
            return remove_account_session(services, email);
        };
        co_return co_await on_blocking_pool(services, forget);
    }

    // The client signs out the session the folder holds: the active account's. From then on
    // the folder changes.
    auto mark = [&services, &email]() -> Result<void> {
        if (auto settled = settle_client_folder(services, email); !settled)
            return settled;
        return mark_client_folder_changing(services);
    };
    if (auto marked = co_await on_blocking_pool(services, mark); !marked)
        co_return marked.error();
    // The client's own sign-out is a courtesy: nothing it says stops the removal.
    auto tools = co_await resolve_app_store_tools(services);
    if (tools) {
        auto key = co_await resolve_ipatool_key_on_lane(services);
        if (key) {
            ToolRunRequest request{.path = tools->ipatool, .args = ipatool_revoke_args(*key),
                                   .timeout = ipatool_revoke_timeout, .link = std::nullopt, .secrets = {}};
            (void)co_await run_tool(services, std::move(request));
        }
    }
    co_return co_await on_blocking_pool(services, [&services, &email] { return hand_over_active_account(services, email); });
}

asio::awaitable<Result<void>> logout_apple(Services& services, AppState& state)
{
    auto guard = co_await state.session_lock->lock();
    auto active = co_await cached_active_account_email(services);
    if (!active) {
        co_return co_await on_blocking_pool(services, [&services] { return forget_active_account(services); });
    }
    clear_account_caches(state);
    co_return co_await revoke_apple_account(services, *active);
}

asio::awaitable<Result<void>> remove_apple_account(Services& services, AppState& state, AccountEmailInput input)
{
    auto guard = co_await state.session_lock->lock();
    auto active = co_await cached_active_account_email(services);
    Result<void> removed = co_await revoke_apple_account(services, input.email);
    // Removing the active account changes the active Apple ID: answers cached for it go.
    if (active && *active == normalize_email(input.email))
        clear_account_caches(state);
    co_return removed;
}

}  // namespace dravin
