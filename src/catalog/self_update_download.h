#pragma once
// download_update: streams a release into the user's private update folder, with one
// "ota-progress" per received piece, and answers the saved file's path. Every failure says
// that the download failed and why; only a file that arrived can be refused as unsigned,
// which install_downloaded_update does.

#include "common/result.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace dravin {

inline constexpr const char* update_request_context = "Не удалось скачать обновление";
inline constexpr const char* update_body_context = "Загрузка обновления прервана";
// A build that trusts no vendor key would refuse whatever arrives: nothing is fetched.
inline constexpr const char* updates_not_accepted_text =
    "Не удалось скачать обновление: в этой сборке Dravin нет ключа разработчика для проверки подписи, поэтому "
    "обновления не принимаются.";
// A captive portal, an error page or a wrong link answers a page where the release should be.
inline constexpr const char* web_page_instead_of_release_text =
    "Не удалось скачать обновление: по адресу загрузки открылась веб-страница, а не файл обновления. Повторите "
    "попытку позже.";
inline constexpr std::chrono::seconds update_download_timeout{60};
// No release of ours comes close; a larger body is refused before it fills the disk.
inline constexpr std::uint64_t update_size_limit = 1ull << 30;

// Received bytes over the announced length times 100; 0 without a length; not capped.
double update_download_percent(std::uint64_t received, std::uint64_t announced_total);

boost::asio::awaitable<Result<std::string>> download_update(Services& services, std::string url);

}  // namespace dravin
