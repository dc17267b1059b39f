#pragma once
// HttpClient over libcurl: one easy handle per request, https only (redirects included),
// the system's trust store plus one optional extra certificate.

#include "platform/http_client.h"

#include <chrono>
#include <optional>
#include <string>

namespace dravin {

class CurlHttpClient final : public HttpClient {
public:
    // `extra_ca_file`: a PEM file trusted in addition to the system's certificates.
    // `timeout_cap`: no request waits longer than this (the test harness shortens waits).
    explicit CurlHttpClient(std::optional<std::string> extra_ca_file = std::nullopt,
                            std::optional<std::chrono::milliseconds> timeout_cap = std::nullopt);
    HttpReply get(const HttpGet& request) override;

private:
    std::optional<std::string> extra_ca_file_;
    std::optional<std::chrono::milliseconds> timeout_cap_;
};

}  // namespace dravin
