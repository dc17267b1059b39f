#include "tools/apple_id_commands.h"

#include "common/unicode_text.h"
#include "shell/cache_index.h"
#include "shell/keychain_passphrase.h"
#include "tools/account_session.h"
#include "tools/client_folder_owner.h"
#include "tools/device_queries.h"
#include "tools/ipatool_commands.h"
#include "tools/session_files.h"
#include "tools/tool_messages.h"
#include "tools/tool_paths.h"
#include "tools/tool_patterns.h"
#include "tools/tool_runner.h"

#include <algorithm>

namespace dravin {

namespace asio = boost::asio;

namespace {

// What one run of the client's sign-in came to.
struct LoginRun {
    enum class Outcome { SignedIn, Failed, CookieLockBusy } outcome = Outcome::Failed;
    std::string failure_text;
};

// The value after `key=` in a text line ('"'-quoted, or up to the next space) or after
// `"key":` in a JSON line, removed wherever it stands.
std::string without_field_values(std::string text, std::string_view key)
{
    for (const std::string& marker : {std::string(key) + "=", "\"" + std::string(key) + "\":"}) {
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
            std::size_t start = at + marker.size();
            std::size_t end = start;
            if (end < text.size() && text[end] == '"') {
                for (++end; end < text.size() && text[end] != '"'; ++end) {
                    if (text[end] == '\\')
                        ++end;
                }
                end = std::min(end + 1, text.size());
            } else {
                while (end < text.size() && text[end] != ' ' && text[end] != '\n' && text[end] != ',' && text[end] != '}')
                    ++end;
            }
            text.erase(at, end - at);
        }
    }
    return text;
}

// A successful sign-in echoes the account's e-mail and name; an Apple ID such as
// tomfarmer@… (it holds "mfa") must not read as a request for the second factor.
std::string without_account_echo(std::string_view output, std::string_view email)
{
    std::string text = without_field_values(without_field_values(strip_ansi(output), "email"), "name");
    std::string lowered = to_lower_ascii(text);
    std::string wanted = to_lower_ascii(email);
    for (auto at = wanted.empty() ? std::string::npos : lowered.find(wanted); at != std::string::npos;
         at = lowered.find(wanted, at)) {
        text.erase(at, wanted.size());
        lowered.erase(at, wanted.size());
    }
    return text;
}

LoginRun judge_login_run(const ToolOutcome& run, const std::string& password, const std::string& email,
                         SignInCode code)
{
    if (run.ok()) {
        // The client may end with 0 and still wait for the second factor.
        if (!mentions_two_factor(without_account_echo(run.output, email)))
            return {LoginRun::Outcome::SignedIn, {}};
        return {LoginRun::Outcome::Failed, login_error_message(run.output, password, code)};
    }
    if (mentions_cookie_lock(failure_keyword_text(*run.failure)))
        return {LoginRun::Outcome::CookieLockBusy, {}};
    return {LoginRun::Outcome::Failed, login_error_message(*run.failure, password, code)};
}

asio::awaitable<LoginRun> run_login(Services& services, const ToolRunRequest& request, const std::string& password,
                                    const std::string& email, SignInCode code)
{
    LoginRun first = judge_login_run(co_await run_tool(services, request), password, email, code);
    if (first.outcome != LoginRun::Outcome::CookieLockBusy)
        co_return first;
    auto force = [&services] { clear_stale_cookie_lock(services, CookieLockMode::Forced); };
    co_await on_blocking_pool(services, force);
    LoginRun second = judge_login_run(co_await run_tool(services, request), password, email, code);
    if (second.outcome == LoginRun::Outcome::CookieLockBusy)
        co_return LoginRun{LoginRun::Outcome::Failed, ipatool_busy_text};
    co_return second;
}

}  // namespace

asio::awaitable<Result<void>> login_apple(Services& services, AppState& state, LoginInput input)
{
    std::string trimmed = trim_unicode(input.email);
    if (trimmed.empty())
        co_return fail(enter_apple_id_text);
    std::optional<std::string> code;
    if (input.two_factor_code && !is_blank(*input.two_factor_code))
        code = trim_unicode(*input.two_factor_code);
    const bool resend = input.resend_code.value_or(false);
    if (input.password.empty() && !code)
        co_return fail(enter_apple_id_and_password_text);
    const std::string email = to_lower_unicode(trimmed);
    const std::string password = std::move(input.password);

    auto guard = co_await state.session_lock->lock();
    // A fresh sign-in saves the folder as the active account's copy: only when it holds that
    // session.
    if (!code && !resend) {
        std::optional<std::string> active = co_await cached_active_account_email(services);
        Result<void> confirmed = co_await confirm_client_folder_owner(services, std::move(active));
        if (!confirmed)
            co_return confirmed.error();
    }

    // The previous account is read once; every putting back below uses this value.
    // Only a fresh sign-in sets the active account's session aside.
    // A call that carries the code (or asks for it again) finds the client's files as the
    // first call left them, unless something else settled the folder meanwhile.
    auto prepare = [&services, &email, fresh = !code && !resend] {
        return set_aside_active_session(
            services, [fresh](const auto&) { return fresh; },
            fresh ? std::nullopt : std::optional<std::string>(email));
    };
    auto prepared = co_await on_blocking_pool(services, prepare);
    if (!prepared)
        co_return prepared.error();
    const std::optional<std::string> previous = *prepared;
    auto put_back = [&services, &previous] { return restore_previous_session(services, previous); };
    // The active account's session is now only in its copy: a step that fails from here puts
    // it back at once, or that Apple ID would read as expired until the next start.
    auto fail_putting_back = [&services, &put_back](std::string text) -> asio::awaitable<Result<void>> {
        if (auto restored = co_await on_blocking_pool(services, put_back); !restored)
            co_return fail(text + "\nНе удалось восстановить предыдущую сессию: " + restored.error_text());
        co_return fail(std::move(text));
    };

    auto tools = co_await resolve_app_store_tools(services);
    if (!tools)
        co_return co_await fail_putting_back(tools.error_text());
    auto key = co_await resolve_ipatool_key_on_lane(services);
    if (!key)
        co_return co_await fail_putting_back(key.error_text());

    ToolRunRequest request{.path = tools->ipatool,
                           .args = ipatool_login_args(*key, email, password, code),
                           .timeout = ipatool_login_timeout,
                           .link = std::nullopt,
                           .secrets = {password}};
    // From here the client writes the new account's files: until the sign-in is confirmed, a
    // crash leaves a folder whose owner is unknown, and the next start puts the active one back.
    auto mark_signing_in = [&services, &email] { return mark_client_folder_changing(services, email); };
    if (auto marked = co_await on_blocking_pool(services, mark_signing_in); !marked)
        co_return co_await fail_putting_back(marked.error_text());
    LoginRun run = co_await run_login(services, request, password, email, code ? SignInCode::Given : SignInCode::None);
    if (run.outcome != LoginRun::Outcome::SignedIn) {
        if (run.failure_text.starts_with(two_factor_marker)) {
            // The client's files stay as the run left them: the code call continues from there.
            if (resend)
                co_return Result<void>{};
            co_return fail(std::move(run.failure_text));
        }
        co_return co_await fail_putting_back(std::move(run.failure_text));
    }

    auto session = co_await query_ipatool_session(services);
    if (!session || *session != email) {
        (void)co_await on_blocking_pool(services, put_back);
        if (!session)
            co_return fail("Не удалось подтвердить новую сессию " + email + ". Сессия не сохранена. Технически: " +
                           session.error_text());
        co_return fail("ipatool вошёл в другой Apple ID (" + *session + "), ожидался " + email +
                       ". Сессия не сохранена.");
    }

    auto keep = [&services, &email]() -> Result<void> {
        if (auto marked = mark_client_folder_owner(services, email); !marked)
            return marked;
        return save_account_session(services, email);
    };
    if (auto saved = co_await on_blocking_pool(services, keep); !saved) {
        (void)co_await on_blocking_pool(services, put_back);
        co_return fail("Не удалось сохранить сессию " + email + ": " + saved.error_text());
    }
    // Remembered and made active in one save, so a crash leaves both or neither. When the save
    // fails the previous account stays active, and its session goes back in the client's folder.
    auto activate = [&services, &email] { return remember_and_activate_account(services, email); };
    auto activated = co_await on_blocking_pool(services, activate);
    if (!activated) {
        (void)co_await on_blocking_pool(services, put_back);
        co_return activated;
    }
    // Answers cached for another Apple ID no longer hold.
    if (activated && previous != email)
        clear_account_caches(state);
    co_return activated;
}

}  // namespace dravin
