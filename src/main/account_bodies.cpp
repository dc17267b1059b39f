/*
 * Binds the account commands to their implementations by capturing pointers to the shared services
 * and state. Commands that yield no value go through one adapter, which gives them the value type
 * the table expects, while the status query keeps its own result. Both shared objects must outlive
 * the table and its running commands.
 */
#include "main/command_bodies.h"

#include "tools/apple_id_commands.h"

namespace dravin {
namespace {

// Owns the task it awaits. An error passes through unchanged, and a success without a value
// becomes Nothing{}.
boost::asio::awaitable<Result<Nothing>> nothing_after(boost::asio::awaitable<Result<void>> task)
{
    Result<void> result = co_await std::move(task);
    if (!result)
        co_return result.error();
    co_return Nothing{};
}

// A coroutine of its own, not a lambda: the frame must not refer to a lambda's captures.
boost::asio::awaitable<Result<AuthStatus>> auth_status_result(Services& services, AuthStatusDepth depth)
{
    co_return co_await get_auth_status(services, depth);
}

}  // namespace

AccountCommands account_bodies(Services& services, AppState& state)
{
    Services* s = &services;
    AppState* st = &state;
    return AccountCommands{
        .login_apple = [s, st](LoginInput input) { return nothing_after(login_apple(*s, *st, std::move(input))); },
        .logout_apple = [s, st] { return nothing_after(logout_apple(*s, *st)); },
        .get_auth_status = [s](AuthStatusDepth depth) { return auth_status_result(*s, depth); },
        .switch_apple_account = [s, st](AccountEmailInput input) {
            return nothing_after(switch_apple_account(*s, *st, std::move(input)));
        },
        .remove_apple_account = [s, st](AccountEmailInput input) {
            return nothing_after(remove_apple_account(*s, *st, std::move(input)));
        },
    };
}

}  // namespace dravin
