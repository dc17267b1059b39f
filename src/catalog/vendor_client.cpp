/*
 * Builds the URL for one GET to the vendor service, runs it and reads the answer as JSON, turning
 * each way it can fail into one text for the user. vendor_api_get drives the rest: it composes the
 * URL from the service address, the build's version pairs and the caller's pairs, then fetches and
 * parses on the blocking pool. Back in the coroutine the outcome is sorted by how far the exchange
 * got: no reply head, a bad status, a body cut short, or a body that does not parse.
 */
#include "catalog/vendor_client.h"

#include "catalog/curl_http_client.h"
#include "common/outside_json.h"
#include "common/unicode_text.h"
#include "shell/command_table.h"
#include "shell/settings_file.h"
#include "tools/device_queries.h"

#include <cstdio>
#include <optional>

#ifndef DRAVIN_SERVICE_URL
#define DRAVIN_SERVICE_URL "https://api.brevano.app/dravin"
#endif

namespace dravin {

std::string service_status_message(std::uint16_t status, std::string_view context)
{
    if (status == 401 || status == 403)
        return fill_placeholder("{}: сервис отклонил запрос. Обновите Dravin и повторите попытку.", context);
    if (status == 404)
        return fill_placeholder("{}: запрошенные данные пока недоступны.", context);
    if (status == 408)
        return fill_placeholder("{}: сервис не ответил вовремя. Повторите попытку.", context);
    if (status == 429)
        return fill_placeholder("{}: слишком много запросов. Подождите немного и повторите попытку.", context);
    if (status >= 500 && status <= 599)
        return fill_placeholder("{}: сервис временно недоступен. Повторите попытку позже.", context);
    // The pattern stops at an open bracket that the code and ")." close, so status 418 ends the
    // text with "(код 418).".
    return fill_placeholder("{}: сервис вернул ошибку (код ", context) + std::to_string(status) + ").";
}

std::string service_failure_message(const HttpError& error, std::string_view context)
{
    // Stays null unless a case sets it, and fill_placeholder takes it next, so a kind added to
    // HttpErrorKind needs its own case here.
    const char* pattern = nullptr;
    switch (error.kind) {
    case HttpErrorKind::TimedOut:
        pattern = "{}: сервис не ответил вовремя. Проверьте интернет и повторите попытку.";
        break;
    case HttpErrorKind::ConnectFailed:
        pattern = "{}: не удалось подключиться к сервису. Проверьте интернет и повторите попытку.";
        break;
    case HttpErrorKind::DecodeFailed:
        pattern = "{}: сервис вернул некорректные данные. Повторите попытку позже.";
        break;
    case HttpErrorKind::TooLarge:
        pattern = "{}: ответ сервиса слишком большой. Повторите попытку позже.";
        break;
    case HttpErrorKind::Other:
        pattern = "{}: произошла сетевая ошибка. Проверьте интернет и повторите попытку.";
        break;
    }
    std::string text = fill_placeholder(pattern, context);
    if (detailed_errors_switch.load())
        text += "\n\nПодробный лог:\n" + error.description;
    return text;
}

std::string form_encode(std::string_view text)
{
    std::string encoded;
    // Taken as unsigned char because a plain char may be negative and would widen to eight hex
    // digits in snprintf. "é" is the bytes C3 A9 and becomes "%C3%A9"; each escape fills the four
    // chars of `hex`, terminator included.
    for (unsigned char c : text) {
        bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' ||
                     c == '-' || c == '.' || c == '_';
        if (plain) {
            encoded += static_cast<char>(c);
        } else if (c == ' ') {
            encoded += '+';
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
    }
    return encoded;
}

std::string vendor_request_url(std::string_view base_url, std::string_view path, const QueryPairs& pairs)
{
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    auto version = app_version_info();
    QueryPairs all = {{"vers", version.version}, {"build", version.build}, {"devkey", ""}};
    all.insert(all.end(), pairs.begin(), pairs.end());
    std::string url(base_url);
    url += '/';
    url += path;
    // The first pair follows "?", and the loop then switches to "&" for the rest.
    char separator = '?';
    for (const auto& [key, value] : all) {
        url += separator;
        url += form_encode(key);
        url += '=';
        url += form_encode(value);
        separator = '&';
    }
    return url;
}

std::string vendor_service_url(const Services& services)
{
    return services.service_url ? services.service_url : DRAVIN_SERVICE_URL;
}

HttpClient& vendor_http_client(const Services& services)
{
    if (services.http)
        return *services.http;
    // Built at the first call that needs it, which C++ makes safe across threads, and kept until
    // the program ends, so the reference stays valid.
    static CurlHttpClient shared;
    return shared;
}

Result<nlohmann::json> read_vendor_json(std::string_view body)
{
    return read_bounded_json(body, {.depth = outside_json_depth_limit, .values = vendor_json_value_limit});
}

namespace {

struct VendorExchange {
    HttpReply reply;
    std::optional<Result<nlohmann::json>> value;  // read only for a complete 2xx body
};

}  // namespace

boost::asio::awaitable<Result<nlohmann::json>> vendor_api_get(Services& services, std::string path, QueryPairs pairs,
                                                              VendorLimits limits)
{
    HttpGet request{
        .url = vendor_request_url(vendor_service_url(services), path, pairs),
        .timeout = limits.timeout,
        .max_redirects = 10,
        .max_body_bytes = limits.max_body_bytes,
        .on_piece = {},
    };
    // The exchange below holds this pointer and a reference to `request`. Both stay good while it
    // runs, since `request` lives in the coroutine frame and the co_await keeps that frame until
    // the pool is done.
    HttpClient* client = &vendor_http_client(services);
    // The body is read on the blocking pool as well: a large one must not hold the worker
    // that every command shares.
    auto exchange = [client, &request] {
        VendorExchange done{.reply = client->get(request)};
        const HttpReply& reply = done.reply;
        // Only a complete 2xx body is parsed; in the other cases `value` stays empty, and the
        // coroutine must return before it looks there.
        if (reply.head_received && reply.status >= 200 && reply.status <= 299 && !reply.error) {
            done.value = read_vendor_json(reply.body);
            // The text is no longer needed once parsed, and letting it go here means it does not
            // sit in memory beside the tree.
            done.reply.body = {};
        }
        return done;
    };
    VendorExchange done = co_await on_blocking_pool(services, exchange);
    const HttpReply& reply = done.reply;
    if (!reply.head_received)
        co_return fail(service_failure_message(reply.error.value_or(HttpError{}), service_fetch_context));
    // The status is judged before the transfer error, so a 503 whose body broke off is reported as
    // a 503 and not as a decoding problem.
    if (reply.status < 200 || reply.status > 299)
        co_return fail(service_status_message(reply.status, service_fetch_context));
    if (reply.error)
        co_return fail(service_failure_message(*reply.error, service_decode_context));
    // The three returns above mirror the condition under which the body was parsed, so `value` is
    // filled here. The first star opens the optional, the test then asks whether the Result holds
    // JSON.
    if (!*done.value)
        co_return fail(service_failure_message({HttpErrorKind::DecodeFailed, done.value->error_text()},
                                               service_decode_context));
    co_return std::move(**done.value);
}

}  // namespace dravin
