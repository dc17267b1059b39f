#pragma once
// The Apple ID commands of the Account page: sign-in with two-factor codes, the status of
// every stored account, switching, sign-out and removal. Each runs as its own task; all but
// the status hold session_lock for their whole session work. Secrets (password, passphrase,
// cookies) never reach an answer.

#include "common/result.h"
#include "shell/app_state.h"
#include "shell/command_inputs.h"
#include "shell/records.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace dravin {

// Signs the e-mail in. A text beginning "DRAVIN_2FA_REQUIRED" asks the page for the code;
// every other failure puts the previously active account's session back.
boost::asio::awaitable<Result<void>> login_apple(Services& services, AppState& state, LoginInput input);

// Every stored account with the state of its session; at most one client run (for the
// active account), none with FilesOnly, which never waits on the credential store. A store
// that fails for the passphrase leaves the active account in the state its files tell, with
// the store's text as its session_error. Takes no lock and never fails.
boost::asio::awaitable<AuthStatus> get_auth_status(Services& services,
                                                   AuthStatusDepth depth = AuthStatusDepth::CheckSession);

// Makes a stored account active from its saved copy, verified by the client; on failure the
// previous account's session is back.
boost::asio::awaitable<Result<void>> switch_apple_account(Services& services, AppState& state,
                                                          AccountEmailInput input);

// Signs the active account out and removes it; the next stored account becomes active.
boost::asio::awaitable<Result<void>> logout_apple(Services& services, AppState& state);

boost::asio::awaitable<Result<void>> remove_apple_account(Services& services, AppState& state,
                                                          AccountEmailInput input);

// The sign-out and removal both commands share. The caller holds session_lock.
boost::asio::awaitable<Result<void>> revoke_apple_account(Services& services, std::string email);

inline constexpr const char* enter_apple_id_text = "Введите Apple ID";
inline constexpr const char* enter_apple_id_and_password_text = "Введите Apple ID и пароль";
inline constexpr const char* two_factor_marker = "DRAVIN_2FA_REQUIRED";
inline constexpr const char* ipatool_busy_text =
    "ipatool занят другим процессом. Закройте другие окна Dravin или подождите минуту и повторите вход.";

}  // namespace dravin
