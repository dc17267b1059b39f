#pragma once
// download_update: streams a release into the user's private update folder, with one
// "ota-progress" per received piece, and answers the saved file's path. A build that trusts
// no vendor key answers the unsigned-release refusal before any request.

#include "common/result.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace dravin {

inline constexpr const char* update_request_context = "Не удалось скачать обновление";
inline constexpr const char* update_body_context = "Загрузка обновления прервана";
inline constexpr std::chrono::seconds update_download_timeout{60};
// No release of ours comes close; a larger body is refused before it fills the disk.
inline constexpr std::uint64_t update_size_limit = 1ull << 30;

// Received bytes over the announced length times 100; 0 without a length; not capped.
double update_download_percent(std::uint64_t received, std::uint64_t announced_total);

boost::asio::awaitable<Result<std::string>> download_update(Services& services, std::string url);

}  // namespace dravin
