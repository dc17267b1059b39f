#pragma once
// Every exchange with the vendor web service: one HTTPS GET of the base URL, "/", an
// endpoint and the fixed query pairs, answering one JSON value or the one text to show.

#include "common/result.h"
#include "platform/http_client.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravin {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* service_fetch_context = "Не удалось получить данные";
inline constexpr const char* service_decode_context = "Не удалось обработать ответ сервиса";
inline constexpr std::chrono::seconds vendor_request_timeout{20};
// A JSON answer larger than this is refused unread: nothing the service sends comes close.
inline constexpr std::uint64_t vendor_body_limit = 32ull << 20;

// The text for a reply whose status is outside 200 to 299. Pure.
std::string service_status_message(std::uint16_t status, std::string_view context);
// The text for an exchange that failed by `error`; with detailed errors on, the client's
// description follows.
std::string service_failure_message(const HttpError& error, std::string_view context);

// application/x-www-form-urlencoded: "*-._", digits and ASCII letters stay, space is "+".
std::string form_encode(std::string_view text);
// base + "/" + the path without its leading slashes + "?" + vers, build, devkey, `pairs`.
std::string vendor_request_url(std::string_view base_url, std::string_view path, const QueryPairs& pairs);

// The base URL the services name, else the build's.
std::string vendor_service_url(const Services& services);
// The services' client, else one shared libcurl client.
HttpClient& vendor_http_client(const Services& services);

// A catalogue of 100,000 items in the service's shape (twelve members, three aliases) holds
// 1.6 million values in 39 MB of text. A body of tiny values ("0," is two bytes) fits 16
// million into the byte cap, and its tree cost gigabytes. Past this many values a body
// counts as not decodable.
inline constexpr std::size_t vendor_json_value_limit = 4'000'000;

// Reads a body as exactly one JSON value (UTF-8, nesting and values bounded); the failure
// is the reader's description.
Result<nlohmann::json> read_vendor_json(std::string_view body);

struct VendorLimits {
    std::chrono::milliseconds timeout = vendor_request_timeout;
    std::uint64_t max_body_bytes = vendor_body_limit;
};

// One request on the blocking pool. Takes no lock and keeps nothing.
boost::asio::awaitable<Result<nlohmann::json>> vendor_api_get(Services& services, std::string path, QueryPairs pairs,
                                                              VendorLimits limits = {});

}  // namespace dravin
