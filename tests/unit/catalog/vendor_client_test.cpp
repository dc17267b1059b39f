/*
 * Checks requests to the vendor service, from the URL that is built to the text a user reads when
 * something fails. The message and URL tests call their functions directly. The VendorApiGet tests
 * send real requests to a loopback service, whose replies must be registered before the call is
 * awaited, and flatten the outcome with text_of. A failure text starts with one of two phrases,
 * which tell whether the request failed before a usable answer began or while its body was being
 * taken. A shared switch adds log details to some messages, so tests that depend on it set it
 * through a guard.
 */
#include "catalog/vendor_client.h"

#include "catalog_world.h"
#include "fakes/scratch_folder.h"
#include "shell/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace dravin {
namespace {

using namespace std::chrono_literals;
using testing::CatalogWorld;
using testing::LoopbackVendorService;
using testing::ServiceReply;

// Opens the message when no usable answer began: an error status, a refused redirect, a failed
// connection or a head that came too late.
constexpr const char* fetch = "Не удалось получить данные";
// Opens the message when the status was a success but the body could not be used: malformed, too
// slow or over the size cap.
constexpr const char* decode = "Не удалось обработать ответ сервиса";

// The "ok " prefix keeps a successful body from being mistaken for an error text. The value is
// serialised again, so spacing is lost: a body of " [] \n" reads "ok []".
std::string text_of(Result<nlohmann::json> result) { return result.ok() ? "ok " + result->dump() : result.error_text(); }

// Sets the shared detailed-errors switch for one scope and puts the previous value back at its
// end, also when a failed assertion leaves the test early.
class DetailedErrors {
public:
    // exchange stores the new value and returns the old one in a single step, so before_ is the
    // state to restore.
    explicit DetailedErrors(bool on) : before_(detailed_errors_switch.exchange(on)) {}
    ~DetailedErrors() { detailed_errors_switch = before_; }

private:
    bool before_;
};

TEST(ServiceStatusMessage, Table)
{
    struct Case { std::uint16_t status; std::string want; };
    // 500 and 599 are the two ends of the "temporarily unavailable" range. 600, 402 and 302 have
    // no text of their own and fall through to the general one, which shows the code.
    const Case cases[] = {
        {401, "X: сервис отклонил запрос. Обновите Dravin и повторите попытку."},
        {403, "X: сервис отклонил запрос. Обновите Dravin и повторите попытку."},
        {404, "X: запрошенные данные пока недоступны."},
        {408, "X: сервис не ответил вовремя. Повторите попытку."},
        {429, "X: слишком много запросов. Подождите немного и повторите попытку."},
        {500, "X: сервис временно недоступен. Повторите попытку позже."},
        {599, "X: сервис временно недоступен. Повторите попытку позже."},
        {600, "X: сервис вернул ошибку (код 600)."},
        {402, "X: сервис вернул ошибку (код 402)."},
        {302, "X: сервис вернул ошибку (код 302)."},
    };
    DetailedErrors on(true);  // status texts never carry the log
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(service_status_message(c.status, "X"), c.want);
    }
}

TEST(ServiceFailureMessage, KindsAndDetailedLog)
{
    struct Case { HttpErrorKind kind; std::string want; };
    const Case cases[] = {
        {HttpErrorKind::TimedOut, "X: сервис не ответил вовремя. Проверьте интернет и повторите попытку."},
        {HttpErrorKind::ConnectFailed, "X: не удалось подключиться к сервису. Проверьте интернет и повторите попытку."},
        {HttpErrorKind::DecodeFailed, "X: сервис вернул некорректные данные. Повторите попытку позже."},
        {HttpErrorKind::TooLarge, "X: ответ сервиса слишком большой. Повторите попытку позже."},
        {HttpErrorKind::Other, "X: произошла сетевая ошибка. Проверьте интернет и повторите попытку."},
    };
    for (const auto& c : cases) {
        DetailedErrors off(false);
        EXPECT_EQ(service_failure_message({c.kind, "why"}, "X"), c.want);
        // A second guard in the same scope. Destruction runs in reverse, so this one restores
        // false first and the outer one then restores the value from before the pass.
        DetailedErrors on(true);
        EXPECT_EQ(service_failure_message({c.kind, "why"}, "X"), c.want + "\n\nПодробный лог:\nwhy");
    }
}

TEST(VendorRequestUrl, FixedPairsFirstAndFormEncoding)
{
    struct Case { const char* name; std::string path; QueryPairs pairs; std::string want; };
    // Values are form-encoded: a space becomes + and é becomes its two UTF-8 bytes, %C3%A9. The
    // characters * - . _ stay as they are, but ~ turns into %7E. Without the escapes, "a&b=c d"
    // would be read as two pairs, id=a and b=c d. Leading slashes of the path are dropped, so the
    // base is always followed by exactly one.
    const Case cases[] = {
        {"no pairs", "main.php", {}, "B/main.php?vers=1.0.1&build=1&devkey="},
        {"one slash", "/main.php", {}, "B/main.php?vers=1.0.1&build=1&devkey="},
        {"two slashes", "//main.php", {}, "B/main.php?vers=1.0.1&build=1&devkey="},
        {"id last", "info.php", {{"id", "12"}}, "B/info.php?vers=1.0.1&build=1&devkey=&id=12"},
        {"reserved characters stay one value", "info.php", {{"id", "a&b=c d"}},
         "B/info.php?vers=1.0.1&build=1&devkey=&id=a%26b%3Dc+d"},
        {"unreserved and UTF-8", "info.php", {{"id", "*-._~/é"}},
         "B/info.php?vers=1.0.1&build=1&devkey=&id=*-._%7E%2F%C3%A9"},
        {"empty value", "info.php", {{"id", ""}}, "B/info.php?vers=1.0.1&build=1&devkey=&id="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vendor_request_url("B", c.path, c.pairs), c.want);
    }
}

TEST(VendorApiGet, RequestTargetsAsReceived)
{
    CatalogWorld world;
    world.service().reply_json("main.php", "[]");
    world.service().reply_json("info.php", "{}");
    ASSERT_TRUE(world.await(vendor_api_get(world.services, "//main.php", {})).ok());
    ASSERT_TRUE(world.await(vendor_api_get(world.services, "info.php", {{"id", " 1&x=2"}})).ok());
    auto requests = world.service().requests();
    ASSERT_EQ(requests.size(), 2u);
    // The two leading slashes given to the call arrive as one after the service's own /dravin
    // path.
    EXPECT_EQ(requests[0].target, "/dravin/main.php?vers=1.0.1&build=1&devkey=");
    EXPECT_EQ(requests[1].target, "/dravin/info.php?vers=1.0.1&build=1&devkey=&id=+1%26x%3D2");
    // The service decodes the query back to the exact value. An unescaped & would have split it
    // into id and a separate x.
    EXPECT_EQ(requests[1].query.at("id"), " 1&x=2");
}

TEST(VendorApiGet, StatusesAndBodies)
{
    struct Case { const char* name; ServiceReply reply; std::string want; };
    // The brackets balance, so the text is well-formed JSON and only its depth can be the reason
    // for the refusal.
    std::string deep(1000, '[');
    deep += std::string(1000, ']');
    // The status is judged before the body: a valid "{}" does not rescue a 404, and "not json"
    // does not turn a 503 into a decoding error. A 302 that names no target is reported as a plain
    // status, unlike a redirect that is refused.
    const Case cases[] = {
        {"object", {.status = 200, .body = R"({"a":1})"}, R"(ok {"a":1})"},
        {"null is a value", {.status = 200, .body = "null"}, "ok null"},
        {"empty list", {.status = 201, .body = " [] \n"}, "ok []"},
        {"empty body", {.status = 200, .body = ""},
         std::string(decode) + ": сервис вернул некорректные данные. Повторите попытку позже."},
        {"no content", {.status = 204, .body = ""},
         std::string(decode) + ": сервис вернул некорректные данные. Повторите попытку позже."},
        {"trailing text", {.status = 200, .body = "[] x"},
         std::string(decode) + ": сервис вернул некорректные данные. Повторите попытку позже."},
        {"not UTF-8", {.status = 200, .body = "\"\xff\xfe\""},
         std::string(decode) + ": сервис вернул некорректные данные. Повторите попытку позже."},
        {"a thousand deep", {.status = 200, .body = deep},
         std::string(decode) + ": сервис вернул некорректные данные. Повторите попытку позже."},
        {"404", {.status = 404, .body = "{}"}, std::string(fetch) + ": запрошенные данные пока недоступны."},
        {"503 body unread", {.status = 503, .body = "not json"},
         std::string(fetch) + ": сервис временно недоступен. Повторите попытку позже."},
        {"499", {.status = 499, .body = "{}"}, std::string(fetch) + ": сервис вернул ошибку (код 499)."},
        {"302 without a target", {.status = 302, .body = "{}"}, std::string(fetch) + ": сервис вернул ошибку (код 302)."},
    };
    // Some of these failures would carry log text with the switch on, and the texts are compared
    // whole.
    DetailedErrors off(false);
    CatalogWorld world;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass replaces the reply for the same endpoint, so one world serves all the cases.
        world.service().reply("main.php", c.reply);
        EXPECT_EQ(text_of(world.await(vendor_api_get(world.services, "main.php", {}))), c.want);
    }
}

TEST(VendorApiGet, TenRedirectsFollowedTheEleventhRefused)
{
    CatalogWorld world;
    // rN redirects to rN-1; r0 answers.
    for (int hop = 0; hop <= 11; ++hop) {
        std::string endpoint = "r" + std::to_string(hop);
        if (hop == 0) {
            world.service().reply_json(endpoint, R"({"arrived":true})");
        } else {
            // The target is a path without a host, so following it also needs the address of the
            // current request.
            world.service().reply(endpoint, ServiceReply{.status = 302, .body = "",
                                                         .location = "/dravin/r" + std::to_string(hop - 1)});
        }
    }
    // r10 passes through r9 down to r0, which is ten redirects and just within the limit. r11
    // needs one more and ends as a network error, not as a 302 status.
    EXPECT_EQ(text_of(world.await(vendor_api_get(world.services, "r10", {}))), R"(ok {"arrived":true})");
    EXPECT_EQ(text_of(world.await(vendor_api_get(world.services, "r11", {}))),
              std::string(fetch) + ": произошла сетевая ошибка. Проверьте интернет и повторите попытку.");
}

TEST(VendorApiGet, RedirectToPlainHttpRefused)
{
    CatalogWorld world;
    LoopbackVendorService plain(LoopbackVendorService::Scheme::Http);
    plain.reply_json("main.php", "[]");
    world.service().reply("main.php", ServiceReply{.status = 301, .location = plain.base_url() + "/main.php"});
    EXPECT_EQ(text_of(world.await(vendor_api_get(world.services, "main.php", {}))),
              std::string(fetch) + ": произошла сетевая ошибка. Проверьте интернет и повторите попытку.");
    // No request reached the plain server, so the redirect was refused before anything was sent to
    // it.
    EXPECT_TRUE(plain.requests().empty());
}

TEST(VendorApiGet, PlainHttpBaseRefusedAndUnreachableIsAConnectionFailure)
{
    CatalogWorld world;
    LoopbackVendorService plain(LoopbackVendorService::Scheme::Http);
    plain.reply_json("main.php", "[]");
    // Kept in a named string so that the pointer handed to service_url stays valid while the
    // request runs.
    std::string plain_url = plain.base_url();
    world.services.service_url = plain_url.c_str();
    EXPECT_EQ(text_of(world.await(vendor_api_get(world.services, "main.php", {}))),
              std::string(fetch) + ": произошла сетевая ошибка. Проверьте интернет и повторите попытку.");
    EXPECT_TRUE(plain.requests().empty());

    // Nothing is expected to listen on port 1, so the connection itself fails. The message
    // therefore differs from the one for a refused scheme above.
    std::string closed = "https://127.0.0.1:1/dravin";
    world.services.service_url = closed.c_str();
    EXPECT_EQ(text_of(world.await(vendor_api_get(world.services, "main.php", {}))),
              std::string(fetch) + ": не удалось подключиться к сервису. Проверьте интернет и повторите попытку.");
}

TEST(VendorApiGet, UntrustedCertificateIsAConnectionFailure)
{
    CatalogWorld world;
    world.service().reply_json("main.php", "[]");
    // This client is not given the loopback service's CA file, so it cannot verify the certificate
    // and the handshake fails.
    CurlHttpClient system_trust;
    world.services.http = &system_trust;
    EXPECT_EQ(text_of(world.await(vendor_api_get(world.services, "main.php", {}))),
              std::string(fetch) + ": не удалось подключиться к сервису. Проверьте интернет и повторите попытку.");
}

// The trust store is kept only once it could be read: a CA file that is not there yet fails
// each request as the connection it is, and the first request after it appears succeeds.
TEST(VendorApiGet, ACaFileReadOnlyOnceItCanBe)
{
    CatalogWorld world;
    world.service().reply_json("main.php", "[]");
    ScratchFolder folder;
    auto later = folder.path() / "later.pem";
    CurlHttpClient client(later.string());
    world.services.http = &client;
    EXPECT_EQ(text_of(world.await(vendor_api_get(world.services, "main.php", {}))),
              std::string(fetch) + ": не удалось подключиться к сервису. Проверьте интернет и повторите попытку.");
    // The same client object is used again, so the success below shows that the failed first read
    // was not remembered.
    std::filesystem::copy_file(world.service().ca_file(), later);
    EXPECT_EQ(text_of(world.await(vendor_api_get(world.services, "main.php", {}))), "ok []");
}

TEST(VendorApiGet, HeadTimeOutAndBodyTimeOutAreToldApart)
{
    CatalogWorld world;
    // The limit covers the whole exchange, not the gap between pieces. The slow body has 15 bytes,
    // sent as 8 pieces 300 ms apart: each gap is under 400 ms, but the total is about 2.1 s. Its
    // head arrives in time, hence the decoding phrase, while the other reply sends no head for
    // 1500 ms.
    VendorLimits limits{.timeout = 400ms};
    world.service().reply("slow-head", ServiceReply{.body = "[]", .head_delay = 1500ms});
    world.service().reply("slow-body", ServiceReply{.body = "[1, 2, 3, 4, 5]", .piece_size = 2, .piece_delay = 300ms});
    EXPECT_EQ(text_of(world.await(vendor_api_get(world.services, "slow-head", {}, limits))),
              std::string(fetch) + ": сервис не ответил вовремя. Проверьте интернет и повторите попытку.");
    EXPECT_EQ(text_of(world.await(vendor_api_get(world.services, "slow-body", {}, limits))),
              std::string(decode) + ": сервис не ответил вовремя. Проверьте интернет и повторите попытку.");
}

TEST(VendorApiGet, BodyOverTheCapRefusedUnread)
{
    const std::string refused = std::string(decode) + ": ответ сервиса слишком большой. Повторите попытку позже.";
    CatalogWorld world;
    // Announced as larger than the real cap: refused at the head.
    world.service().reply("announced", ServiceReply{.generated_bytes = vendor_body_limit + 1});
    EXPECT_EQ(text_of(world.await(vendor_api_get(world.services, "announced", {}))), refused);
    // Far less than the cap was sent, so the announced length alone caused the refusal.
    EXPECT_LT(world.service().generated_bytes_sent(), vendor_body_limit / 2);

    // Not announced: refused once more than the cap has arrived.
    CatalogWorld second;
    // A new world starts with its own count of sent bytes. The 64 MiB are sent in chunks with no
    // length announced, so the client can only count what arrives against its 1 MiB cap.
    second.service().reply("chunked", ServiceReply{.generated_bytes = 64ull << 20, .generated_chunked = true});
    VendorLimits limits{.max_body_bytes = 1ull << 20};
    EXPECT_EQ(text_of(second.await(vendor_api_get(second.services, "chunked", {}, limits))), refused);
    // The sender can run ahead of the reader into network buffers, so the bound is well above the
    // cap. Half of the total is still enough to show that the transfer was cut short.
    EXPECT_LT(second.service().generated_bytes_sent(), 32ull << 20);
}

}  // namespace
}  // namespace dravin
