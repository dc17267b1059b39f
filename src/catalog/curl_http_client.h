#pragma once
// HttpClient over libcurl: one easy handle per request, https only (redirects included),
// the system's trust store plus one optional extra certificate.

#include "platform/http_client.h"

#include <optional>
#include <string>

namespace dravin {

class CurlHttpClient final : public HttpClient {
public:
    // `extra_ca_file`: a PEM file trusted in addition to the system's certificates.
    explicit CurlHttpClient(std::optional<std::string> extra_ca_file = std::nullopt);
    HttpReply get(const HttpGet& request) override;

private:
    std::optional<std::string> extra_ca_file_;
};

}  // namespace dravin
