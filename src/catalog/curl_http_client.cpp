/*
 * Performs one blocking HTTPS GET per call and sorts its outcome into a status, a body or an error
 * kind. While curl_easy_perform runs, on_header and on_body write into one Exchange that lives on
 * the stack of get, and end_of_head decides at each blank line whether the transfer goes on. When
 * a callback stops the transfer it leaves a flag, because libcurl itself then reports only a write
 * error; get reads those flags before it lets classify judge the code. The constructor loads the
 * certificates into a TrustStore, which share_store hands to each new handle.
 */
#include "catalog/curl_http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <string_view>

namespace dravin {
namespace {

// Must run before the first easy handle is made. Both the constructor and get call it; after the
// first call it costs only a flag check.
void init_curl_once()
{
    // call_once also makes a second thread wait until the first has finished the set-up, so
    // neither sees libcurl half initialised.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only `text` is folded to lower case, so `prefix` must be given in lower case: "Content-Length:
// 5" matches "content-length:", but nothing would match "Content-Length:".
bool starts_with_ci(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// The result is a view into the caller's buffer. A line holding just CR and LF trims to empty,
// which is how on_header recognises the end of a head.
std::string_view trim_header_value(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return value;
}

// Other 3xx codes, such as 300 and 304, are not in this set, so end_of_head takes them as final
// refusals.
bool is_followed_redirect(std::uint16_t status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The state of one get across all its heads. The status, content_length, content_type and
// location_seen describe the head now being read and start afresh at each status line; `reply` is
// filled only from the final head. `request` is borrowed and must outlive the transfer.
struct Exchange {
    const HttpGet* request = nullptr;
    HttpReply reply;
    // The head being read (redirect heads pass through here too).
    std::uint16_t status = 0;
    std::optional<std::uint64_t> content_length;
    std::string content_type;
    bool location_seen = false;
    bool stopped_for_status = false;
    bool too_large = false;
    bool stopped_by_caller = false;
    // Body bytes accepted so far, kept below or at max_body_bytes by on_body.
    std::uint64_t received = 0;
};

// Returns false to end the exchange at this head.
bool end_of_head(Exchange& exchange)
{
    // A 302 with a Location is passed over, and the status line that follows resets the fields. A
    // 302 without one has nowhere to go, so it becomes the final reply with status 302. An
    // unreadable status is 0 and also counts as interim.
    bool interim = exchange.status < 200 || (is_followed_redirect(exchange.status) && exchange.location_seen);
    if (interim)
        return true;
    exchange.reply.head_received = true;
    exchange.reply.status = exchange.status;
    exchange.reply.content_length = exchange.content_length;
    if (exchange.status < 200 || exchange.status > 299) {
        // The body of a refusal is never read.
        exchange.stopped_for_status = true;
        return false;
    }
    // A declared length over the limit ends the exchange before any body arrives. The limit itself
    // is allowed: with a maximum of 100, a length of 100 passes and 101 stops.
    if (exchange.content_length && *exchange.content_length > exchange.request->max_body_bytes) {
        exchange.too_large = true;
        return false;
    }
    // The caller's hook sees only a final 2xx head that has passed the size check, so it can
    // prepare for the body without testing for redirects.
    if (exchange.request->on_head &&
        !exchange.request->on_head(exchange.status, exchange.content_length, exchange.content_type)) {
        exchange.stopped_by_caller = true;
        return false;
    }
    return true;
}

// libcurl calls this once per header line, and the line is not null-terminated, so everything
// works on a view of exactly `length` bytes.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    if (starts_with_ci(line, "http/")) {
        // A new status line starts a new head. Without this reset, a redirect's Content-Length or
        // Location would be taken for the final reply's.
        exchange.status = 0;
        exchange.content_length.reset();
        exchange.content_type.clear();
        exchange.location_seen = false;
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            // For "HTTP/1.1 200 OK" the first space is at index 8, so the three characters from
            // index 9 are "200". Anything but three digits here leaves the status at 0.
            auto code = line.substr(space + 1, 3);
            unsigned value = 0;
            auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value);
            if (error == std::errc() && end == code.data() + code.size() && value <= 999)
                exchange.status = static_cast<std::uint16_t>(value);
        }
    } else if (starts_with_ci(line, "content-length:")) {
        auto value = trim_header_value(line.substr(15));
        std::uint64_t number = 0;
        // A value with trailing characters or one too large for 64 bits leaves the length unknown;
        // the limit is then enforced by on_body alone.
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (error == std::errc() && end == value.data() + value.size())
            exchange.content_length = number;
    } else if (starts_with_ci(line, "content-type:")) {
        exchange.content_type = std::string(trim_header_value(line.substr(13)));
    } else if (starts_with_ci(line, "location:")) {
        exchange.location_seen = !trim_header_value(line.substr(9)).empty();
    } else if (trim_header_value(line).empty()) {
        // Returning a count other than `length` makes libcurl abort the transfer.
        if (!end_of_head(exchange))
            return 0;
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    std::size_t length = size * count;
    // Checked before the piece is handed on, so neither the caller's hook nor the body ever gets
    // more than the limit, even when the declared length was missing or too small.
    if (exchange.received + length > exchange.request->max_body_bytes) {
        exchange.too_large = true;
        return 0;
    }
    exchange.received += length;
    // With on_piece set the body goes to the caller alone and reply.body stays empty.
    if (exchange.request->on_piece) {
        if (!exchange.request->on_piece(std::string_view(data, length))) {
            exchange.stopped_by_caller = true;
            return 0;
        }
    } else {
        exchange.reply.body.append(data, length);
    }
    return length;
}

// CURLE_SSL_CACERT_BADFILE is also what use_shared_store returns on failure, so that too is
// reported as a failed connection.
bool is_connect_failure(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return true;
    default:
        return false;
    }
}

// A proxy that refuses the tunnel, or a connection that drops before the server's TLS
// handshake is done, means the server was never reached.
bool is_unreached_server(CURLcode code, CURL* easy)
{
    if (code != CURLE_RECV_ERROR && code != CURLE_SEND_ERROR && code != CURLE_PROXY)
        return false;
    curl_off_t handshake_done = 0;
    // A zero time means that the TLS handshake never completed. If the time cannot be read, the
    // server counts as reached.
    return curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &handshake_done) == CURLE_OK && handshake_done == 0;
}

// Order matters: a timeout is TimedOut at whatever stage it struck, then the absence of a final
// head separates ConnectFailed and Other from DecodeFailed. Too many redirects, for instance, end
// as Other, since redirect heads never set head_received.
HttpError classify(CURLcode code, CURL* easy, const Exchange& exchange, const char* detail)
{
    std::string description = curl_easy_strerror(code);
    if (detail[0] != '\0')
        description += std::string(": ") + detail;
    if (code == CURLE_OPERATION_TIMEDOUT)
        return {HttpErrorKind::TimedOut, description};
    if (!exchange.reply.head_received) {
        bool unreached = is_connect_failure(code) || is_unreached_server(code, easy);
        return {unreached ? HttpErrorKind::ConnectFailed : HttpErrorKind::Other, description};
    }
    // The head is in: whatever breaks now is a body that cannot be read to its end.
    return {HttpErrorKind::DecodeFailed, description};
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// The locations libcurl was built to read (Debian: the bundle /etc/ssl/certs/ca-certificates.crt
// and the folder /etc/ssl/certs).
std::optional<std::string> built_in_location(CURLINFO which)
{
    // The string belongs to this temporary handle, so it is copied before the handle is freed. A
    // missing or empty location gives none.
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    char* location = nullptr;
    if (!handle || curl_easy_getinfo(handle.get(), which, &location) != CURLE_OK || !location || !*location)
        return std::nullopt;
    return std::string(location);
}

// Verification uses the shared store; libcurl still sets its flags on the context's own store,
// which stays empty and private to this connection.
CURLcode use_shared_store(CURL*, void* ssl_context, void* store)
{
    // The set1 call takes its own reference on the store, so freeing this connection's context
    // leaves the shared store alive.
    if (SSL_CTX_set1_verify_cert_store(static_cast<SSL_CTX*>(ssl_context), static_cast<X509_STORE*>(store)) != 1)
        return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

// With the store at hand libcurl is told to read no file: it would otherwise parse the whole
// bundle again for this connection. False where the TLS library is not OpenSSL.
bool share_store(CURL* easy, X509_STORE* store)
{
    // The callback is offered first: if it is refused, the file settings are still untouched and
    // get can fall back on them.
    if (!store || curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, use_shared_store) != CURLE_OK)
        return false;
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, store);
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    return true;
}

}  // namespace

CurlHttpClient::CurlHttpClient(std::optional<std::string> extra_ca_file,
                               std::optional<std::chrono::milliseconds> timeout_cap)
    : extra_ca_file_(std::move(extra_ca_file)), timeout_cap_(timeout_cap)
{
    // Comes first because built_in_location already creates easy handles.
    init_curl_once();
    trust_ = std::make_unique<TrustStore>(extra_ca_file_ ? extra_ca_file_ : built_in_location(CURLINFO_CAINFO),
                                          built_in_location(CURLINFO_CAPATH));
}

HttpReply CurlHttpClient::get(const HttpGet& request)
{
    init_curl_once();
    Exchange exchange;
    exchange.request = &request;
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) {
        exchange.reply.error = HttpError{HttpErrorKind::Other, "curl_easy_init failed"};
        return exchange.reply;
    }
    char detail[CURL_ERROR_SIZE] = {};
    CURL* easy = handle.get();
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for timeouts, which would be unsafe with several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, request.max_redirects);
    // The shorter wait wins: a request of 30 s under a cap of 2 s gets 2 s. The limit covers the
    // whole transfer, redirects included.
    auto timeout = timeout_cap_ ? std::min(request.timeout, *timeout_cap_) : request.timeout;
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Behind an https_proxy the proxy's own "200 Connection established" would otherwise
    // reach the header callback as if it were the service's reply.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    // Without the shared store libcurl reads the files itself: CAINFO names the extra file, and
    // the system's certificates stay trusted through CAPATH.
    if (!share_store(easy, trust_->get()) && extra_ca_file_)
        curl_easy_setopt(easy, CURLOPT_CAINFO, extra_ca_file_->c_str());

    CURLcode code = curl_easy_perform(easy);
    // A refusal was cut short by on_header, so `code` is an error here, yet the reply is complete:
    // it carries the status and no error.
    if (code == CURLE_OK || exchange.stopped_for_status)
        return exchange.reply;
    // Must come before classify, which would see a received head and call this DecodeFailed.
    if (exchange.too_large) {
        exchange.reply.error = HttpError{HttpErrorKind::TooLarge,
                                         "response body exceeds " + std::to_string(request.max_body_bytes) + " bytes"};
        return exchange.reply;
    }
    if (exchange.stopped_by_caller) {
        exchange.reply.error = HttpError{HttpErrorKind::Other, "the transfer was stopped"};
        return exchange.reply;
    }
    exchange.reply.error = classify(code, easy, exchange, detail);
    return exchange.reply;
}

}  // namespace dravin
