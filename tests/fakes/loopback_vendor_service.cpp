/*
 * Runs an HTTP or HTTPS server on a loopback port and answers GET requests under /dravin/ from
 * scripts that a test can change while it runs. The constructor prepares a temporary folder and,
 * for HTTPS, a fresh certificate, then binds the port and starts a listening thread. Each matching
 * request goes through Server::handle, which records it, looks up the endpoint's script and turns
 * the resulting ServiceReply into a response. The test's thread and the server's threads share the
 * scripts and the request record under one mutex, and the destructor stops the listener before
 * anything they use is released.
 */
#include "fakes/loopback_vendor_service.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace dravin::testing {
namespace {

namespace fs = std::filesystem;

// Owns the key and certificate. Both OpenSSL free functions accept null, so a half-filled object
// is cleaned up properly when make_credentials throws.
struct Credentials {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~Credentials()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

void add_extension(X509* cert, int nid, const char* value)
{
    // The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
    // stores a copy, so the extension made here is freed afterwards.
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        throw std::runtime_error("certificate extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A self-signed certificate for 127.0.0.1 that is its own authority.
void make_credentials(Credentials& made)
{
    made.key = EVP_EC_gen("P-256");
    made.cert = X509_new();
    if (!made.key || !made.cert)
        throw std::runtime_error("key generation");
    // X.509 counts versions from zero: 2 means version 3, which extensions require.
    X509_set_version(made.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(made.cert), static_cast<long>(std::random_device{}() & 0x7fffffff));
    // Valid from an hour ago until a day from now, so a client clock slightly behind still accepts
    // it.
    X509_gmtime_adj(X509_getm_notBefore(made.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(made.cert), 86400);
    X509_set_pubkey(made.cert, made.key);
    X509_NAME* name = X509_get_subject_name(made.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(made.cert, name);
    add_extension(made.cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(made.cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // Signing comes last because the signature covers every field set above.
    if (X509_sign(made.cert, made.key, EVP_sha256()) == 0)
        throw std::runtime_error("certificate signing");
}

// Writes the certificate alone; the private key stays in memory.
void write_pem(const fs::path& path, X509* cert)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        throw std::runtime_error("certificate file");
    PEM_write_X509(file, cert);
    std::fclose(file);
}

}  // namespace

struct LoopbackVendorService::Server {
    std::unique_ptr<httplib::Server> http;
    std::thread thread;
    int port = 0;
    // Guards scripts and seen. generated_sent is atomic instead, since it is updated while bodies
    // are being sent, outside the lock.
    mutable std::mutex lock;
    std::map<std::string, ServiceScript> scripts;
    std::vector<ServiceRequest> seen;
    std::atomic<std::uint64_t> generated_sent{0};

    void handle(const httplib::Request& request, httplib::Response& response)
    {
        ServiceRequest seen_request;
        seen_request.endpoint = request.matches.size() > 1 ? std::string(request.matches[1]) : "";
        seen_request.target = request.target;
        for (const auto& [key, value] : request.params)
            seen_request.query[key] = value;
        // The script is copied under the lock but called after its release, so it may itself call
        // on() or requests() without deadlock, and a slow one does not block other requests.
        ServiceScript script;
        {
            std::lock_guard guard(lock);
            seen.push_back(seen_request);
            auto found = scripts.find(seen_request.endpoint);
            if (found != scripts.end())
                script = found->second;
        }
        ServiceReply reply = script ? script(seen_request) : ServiceReply{.status = 404, .body = "{}"};
        if (reply.head_delay.count() > 0)
            std::this_thread::sleep_for(reply.head_delay);
        response.status = reply.status;
        if (reply.location)
            response.set_header("Location", *reply.location);
        // Generated bodies take precedence over pieces, and a reply with neither setting is sent
        // as plain content.
        if (reply.generated_bytes > 0) {
            serve_generated(response, reply);
            return;
        }
        if (reply.piece_size == 0) {
            response.set_content(reply.body, reply.content_type.c_str());
            return;
        }
        // The provider runs after this function has returned, so it shares ownership of the body
        // and holds its own copy of the reply.
        auto body = std::make_shared<std::string>(reply.body);
        response.set_content_provider(
            body->size(), reply.content_type.c_str(),
            [body, reply](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // Checked only between pieces: with 10 bytes, piece_size 4 and cut_after 5, the
                // offsets 0 and 4 pass and 8 stops, so 8 bytes go out of the 10 announced.
                if (reply.cut_after && offset >= *reply.cut_after)
                    return false;
                std::this_thread::sleep_for(reply.piece_delay);
                std::size_t now = std::min({length, reply.piece_size, body->size() - offset});
                return sink.write(body->data() + offset, now);
            });
    }

    void serve_generated(httplib::Response& response, const ServiceReply& reply)
    {
        auto total = reply.generated_bytes;
        auto* counter = &generated_sent;
        // One 64 KiB block is sent repeatedly, so memory use does not grow with the body. A total
        // of 100000 goes out as 65536 and then 34464 bytes.
        auto block = std::make_shared<std::string>(64 * 1024, 'a');
        auto provide = [total, counter, block](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= total) {
                sink.done();
                return true;
            }
            std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(block->size(), total - offset));
            if (!sink.write(block->data(), now))
                return false;
            *counter += now;
            return true;
        };
        // Without an announced length, the done() call above is what ends the body. With one,
        // httplib stops at the total.
        if (reply.generated_chunked) {
            response.set_chunked_content_provider(reply.content_type.c_str(), provide);
        } else {
            response.set_content_provider(
                static_cast<std::size_t>(total), reply.content_type.c_str(),
                [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provide(offset, sink); });
        }
    }
};

LoopbackVendorService::LoopbackVendorService(Scheme scheme) : server_(std::make_unique<Server>()), scheme_(scheme)
{
    // The process id and this counter keep the folders of parallel test processes and of several
    // services in one process apart.
    static std::atomic<int> counter{0};
    folder_ = fs::temp_directory_path() /
              ("dravin-loopback-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(folder_);
    ca_file_ = folder_ / "service-ca.pem";
    if (scheme == Scheme::Https) {
        Credentials credentials;
        make_credentials(credentials);
        write_pem(ca_file_, credentials.cert);
        // The server takes its own references to both.
        server_->http = std::make_unique<httplib::SSLServer>(credentials.cert, credentials.key);
    } else {
        server_->http = std::make_unique<httplib::Server>();
    }
    Server* server = server_.get();
    // The group captures the path after /dravin/ as the endpoint; extra slashes before it are
    // skipped, so /dravin//main.php also gives main.php.
    server->http->Get(R"(/dravin/+([^?]*))", [server](const httplib::Request& request, httplib::Response& response) {
        server->handle(request, response);
    });
    server->http->set_read_timeout(30, 0);
    server->http->set_write_timeout(30, 0);
    // Like a production server: a reply written in pieces is not held back for an ACK.
    server->http->set_tcp_nodelay(true);
    // Binding before the thread starts means the port is known, and clients can connect, as soon
    // as the constructor returns.
    server->port = server->http->bind_to_any_port("127.0.0.1");
    if (server->port <= 0)
        throw std::runtime_error("loopback service: no port");
    server->thread = std::thread([server] { server->http->listen_after_bind(); });
    // Connections wait in the listen backlog meanwhile; stop() needs the loop running.
    while (!server->http->is_running())
        std::this_thread::yield();
}

LoopbackVendorService::~LoopbackVendorService()
{
    // The thread uses the Server object, so it must have ended before server_ is destroyed.
    server_->http->stop();
    if (server_->thread.joinable())
        server_->thread.join();
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::string LoopbackVendorService::origin() const
{
    return std::string(scheme_ == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(server_->port);
}

std::string LoopbackVendorService::base_url() const { return origin() + "/dravin"; }

// Replaces any earlier script for the endpoint; a request that has already copied the old one
// finishes with it.
void LoopbackVendorService::on(const std::string& endpoint, ServiceScript script)
{
    std::lock_guard guard(server_->lock);
    server_->scripts[endpoint] = std::move(script);
}

void LoopbackVendorService::reply(const std::string& endpoint, ServiceReply reply)
{
    on(endpoint, [reply](const ServiceRequest&) { return reply; });
}

void LoopbackVendorService::reply_json(const std::string& endpoint, const std::string& json_text, int status)
{
    reply(endpoint, ServiceReply{.status = status, .body = json_text});
}

std::vector<ServiceRequest> LoopbackVendorService::requests() const
{
    std::lock_guard guard(server_->lock);
    return server_->seen;
}

std::vector<ServiceRequest> LoopbackVendorService::requests_to(const std::string& endpoint) const
{
    std::vector<ServiceRequest> matching;
    // requests() returns a copy, so moving elements out of it leaves the record intact.
    for (auto& request : requests()) {
        if (request.endpoint == endpoint)
            matching.push_back(std::move(request));
    }
    return matching;
}

// A running total over all generated replies since the start, readable while a body is still being
// sent.
std::uint64_t LoopbackVendorService::generated_bytes_sent() const { return server_->generated_sent.load(); }

}  // namespace dravin::testing
