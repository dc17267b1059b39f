#pragma once
// HttpClient over libcurl: one easy handle per request, https only (redirects included),
// the system's trust store plus one optional extra certificate. The certificates are read once,
// at the first request, and shared by every later one (see catalog/trust_store.h); each
// request still makes its own connection and checks the server's certificate and name.

#include "catalog/trust_store.h"
#include "platform/http_client.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace dravin {

class CurlHttpClient final : public HttpClient {
public:
    // `extra_ca_file`: a PEM file trusted in addition to the system's certificates (it takes the
    // place of libcurl's bundle; its folder of system certificates stays trusted).
    // `timeout_cap`: no request waits longer than this (the test harness shortens waits).
    explicit CurlHttpClient(std::optional<std::string> extra_ca_file = std::nullopt,
                            std::optional<std::chrono::milliseconds> timeout_cap = std::nullopt);
    HttpReply get(const HttpGet& request) override;

private:
    std::optional<std::string> extra_ca_file_;
    std::optional<std::chrono::milliseconds> timeout_cap_;
    std::unique_ptr<TrustStore> trust_;
};

}  // namespace dravin
