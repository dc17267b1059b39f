#pragma once
// The App Store client's release, read from its "--version" answer once per executable, and
// the oldest release that can still sign in.

#include "common/result.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace dravin {

struct ClientRelease {
    int major = 0;
    int minor = 0;
    int patch = 0;
    auto operator<=>(const ClientRelease&) const = default;
};

// Apple moved its sign-in in 2026; releases before this one can no longer sign in at all.
inline constexpr ClientRelease oldest_supported_client{2, 3, 1};
inline constexpr std::chrono::seconds ipatool_version_timeout{10};

// "ipatool version 2.3.1" (a "v" before the number allowed, a missing patch counting as 0);
// none for anything else.
std::optional<ClientRelease> parse_client_version(std::string_view output);

// The release of the client at `path`, asked with "--version" once per path and modification
// time; the answer is kept whatever it was, so a client that prints nothing, prints garbage or
// does not answer within 10 s costs one run and answers none.
boost::asio::awaitable<std::optional<ClientRelease>> app_store_client_release(Services& services, std::string path);

// Fails with the version text for a client that is known to be older than 2.3.1; a release
// that cannot be read is no refusal.
boost::asio::awaitable<Result<void>> refuse_old_client(Services& services, std::string path);

}  // namespace dravin
