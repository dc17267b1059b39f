#pragma once
// One HTTPS GET with a client of its own (nothing is shared between requests). Blocking;
// call it from the blocking pool.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dravin {

// TooLarge: the body passed the request's byte cap.
enum class HttpErrorKind { TimedOut, ConnectFailed, DecodeFailed, TooLarge, Other };

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::Other;
    std::string description;  // the client's own one-line wording, for the detailed log
};

struct HttpGet {
    std::string url;  // scheme https; redirects must stay on https
    std::chrono::milliseconds timeout{20000};  // the whole exchange, connect to last body byte
    long max_redirects = 10;
    std::uint64_t max_body_bytes = 0;  // a larger body is refused without reading it all
    // When set, each piece of the body goes here instead of into the reply; false stops.
    std::function<bool(std::string_view piece)> on_piece;
    // When set, called once the final head of a 2xx answer is in, before any body; false stops.
    // The content type is the header's value as sent, empty when there is none.
    std::function<bool(std::uint16_t status, std::optional<std::uint64_t> content_length,
                       std::string_view content_type)>
        on_head;
};

struct HttpReply {
    bool head_received = false;  // the final response's status line and headers arrived
    std::uint16_t status = 0;
    std::optional<std::uint64_t> content_length;
    std::string body;  // read only for a status of 200 to 299
    std::optional<HttpError> error;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HttpReply get(const HttpGet& request) = 0;
};

}  // namespace dravin
