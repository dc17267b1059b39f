#pragma once
// A stand-in of the vendor web service for tests: an HTTPS server on 127.0.0.1 with a
// certificate made when it starts (hand `ca_file()` to the client), answering each endpoint
// under /dravin/ as the test scripts it. It records every request target as received.
// A plain-HTTP variant serves as the target of a redirect that must be refused.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dravin::testing {

struct ServiceRequest {
    std::string endpoint;  // "main.php"
    std::string target;    // the path and query exactly as received
    std::map<std::string, std::string> query;  // decoded; the last value of a repeated key
};

struct ServiceReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::optional<std::string> location;        // a redirect's target
    std::chrono::milliseconds head_delay{0};    // before the status line goes out
    // The body in pieces of `piece_size` bytes with `piece_delay` before each (0: at once).
    std::size_t piece_size = 0;
    std::chrono::milliseconds piece_delay{0};
    // A body of this many "a" bytes announced with its length and made while sending.
    std::uint64_t generated_bytes = 0;
    bool generated_chunked = false;  // send the generated body without announcing its length
    // With `piece_size`: the connection drops once this many bytes of the body went out.
    std::optional<std::size_t> cut_after;
};

using ServiceScript = std::function<ServiceReply(const ServiceRequest&)>;

class LoopbackVendorService {
public:
    enum class Scheme { Https, Http };
    explicit LoopbackVendorService(Scheme scheme = Scheme::Https);
    ~LoopbackVendorService();
    LoopbackVendorService(const LoopbackVendorService&) = delete;
    LoopbackVendorService& operator=(const LoopbackVendorService&) = delete;

    // "https://127.0.0.1:PORT/dravin"
    std::string base_url() const;
    // "https://127.0.0.1:PORT"
    std::string origin() const;
    // The PEM certificate the server presents, trusted by the client under test.
    std::filesystem::path ca_file() const { return ca_file_; }

    // Endpoints answer 404 until scripted. A fixed reply or a function of the request.
    void on(const std::string& endpoint, ServiceScript script);
    void reply(const std::string& endpoint, ServiceReply reply);
    // Replies with a JSON value's text.
    void reply_json(const std::string& endpoint, const std::string& json_text, int status = 200);

    std::vector<ServiceRequest> requests() const;
    std::vector<ServiceRequest> requests_to(const std::string& endpoint) const;
    // Body bytes handed to the network for generated bodies.
    std::uint64_t generated_bytes_sent() const;

private:
    struct Server;
    std::unique_ptr<Server> server_;
    std::filesystem::path folder_;
    std::filesystem::path ca_file_;
    Scheme scheme_;
};

}  // namespace dravin::testing
