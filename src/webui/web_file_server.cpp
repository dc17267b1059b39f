/*
 * Turns a request path into a finished answer: the path becomes a table key, the key is looked up
 * with fallbacks, the stored brotli stream is unpacked, and an HTML file also gets its policy
 * text. serve_embedded_file runs these steps in order and keeps no state between requests. A path
 * that matches nothing is answered with the index page, so a missing file does not show up as an
 * error. Content type and hashes follow the key that answered, not the path that was asked for.
 */
#include "webui/web_file_server.h"

#include "common/unicode_text.h"

#include <brotli/decode.h>

#include <algorithm>
#include <vector>

namespace dravin {
namespace {

// Answers -1 for a character that is no hex digit, which percent_decode tests before it combines
// two digits.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%" followed by anything but two hex digits stays as it is.
std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a "%4" at the very end is copied as it is.
        // "%41" gives 4 * 16 + 1 = 65, the letter "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                // Together with the loop's own step this passes the whole escape. Decoded output
                // is not scanned again, so "%2541" becomes "%41" and not "A".
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool is_html_key(std::string_view key) { return key.ends_with(".html"); }

}  // namespace

std::string request_key(std::string_view path)
{
    // Cut before decoding, so an escaped "%3F" stays part of the name instead of starting a query.
    path = path.substr(0, path.find_first_of("?#"));
    if (path.ends_with('/'))
        path.remove_suffix(1);
    // Decoding comes before the split below, so "%2F" separates parts just as "/" does. `rest`
    // only views `decoded`, which therefore has to stay alive and unchanged until the key is
    // built.
    std::string decoded = lossy_utf8(percent_decode(path));
    std::string_view rest = decoded;
    if (rest.empty())
        rest = "index.html";
    else if (rest.starts_with('/'))
        rest.remove_prefix(1);

    // Empty parts and "." are no parts of their own, as in a file path.
    std::string key;
    std::size_t start = 0;
    // "/a//./b?x" arrives here as "a//./b" and leaves as "/a/b". The last part ends at
    // rest.size(), which sets start one past it and ends the loop.
    while (start <= rest.size()) {
        std::size_t end = rest.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = rest.size();
        std::string_view part = rest.substr(start, end - start);
        if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        start = end + 1;
    }
    // A path made only of separators and "." leaves no part at all and means the index page too.
    return key.empty() ? "/index.html" : key;
}

const EmbeddedFile* resolve_embedded_file(const EmbeddedFileTable& table, std::string_view path)
{
    std::string key = request_key(path);
    if (const auto* file = table.find(key))
        return file;
    if (const auto* file = table.find(key + ".html"))
        return file;
    if (const auto* file = table.find(key + "/index.html"))
        return file;
    return table.find("/index.html");
}

// The policy is taken by value, so the hashes of one page go into a copy and do not pile up in the
// configured policy.
std::string html_policy_text(ContentSecurityPolicy policy, const EmbeddedFileTable& table, std::string_view html_key)
{
    std::vector<CspHash> hashes(table.global_hashes.begin(), table.global_hashes.end());
    auto own = table.hashes_of(html_key);
    hashes.insert(hashes.end(), own.begin(), own.end());

    for (auto [kind, name] : {std::pair{CspHashKind::Script, "script-src"}, std::pair{CspHashKind::Style, "style-src"}}) {
        // Without a hash of this kind the directive is left untouched, since adding sources would
        // change what the configured policy allows.
        bool any = std::any_of(hashes.begin(), hashes.end(), [&](const CspHash& hash) { return hash.kind == kind; });
        if (!any)
            continue;
        CspDirective& directive = policy.directive(name);
        auto& sources = directive.sources;
        // A script-src or style-src list replaces default-src instead of adding to it. With hashes
        // alone in it, the browser would block the page's own script and style files.
        if (std::find(sources.begin(), sources.end(), "'self'") == sources.end())
            sources.emplace_back("'self'");
        for (const auto& hash : hashes) {
            if (hash.kind == kind)
                sources.emplace_back(hash.source);
        }
    }
    return policy.text();
}

std::string content_type_of(std::string_view key)
{
    auto dot = key.rfind('.');
    // Lower-cased first, so "/LOGO.PNG" is still image/png. A key without a dot has an empty
    // extension and falls through to the general binary type.
    std::string extension = dot == std::string_view::npos ? std::string() : to_lower_ascii(key.substr(dot + 1));
    if (extension == "html")
        return "text/html; charset=utf-8";
    if (extension == "js")
        return "text/javascript; charset=utf-8";
    if (extension == "css")
        return "text/css; charset=utf-8";
    if (extension == "png")
        return "image/png";
    return "application/octet-stream";
}

Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed)
{
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!decoder)
        return fail("brotli decoder could not be created");
    std::string out;
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    BrotliDecoderResult state = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (state == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t used = out.size();
        // The buffer doubles but is at least 64 KiB, so there is free space in every round: 0
        // bytes used gives 65,536, and 65,536 used gives 131,072.
        out.resize(std::max<std::size_t>(used * 2, 64 * 1024));
        std::size_t available_out = out.size() - used;
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
        state = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
        // Cuts off the unwritten tail, so out.size() is again the number of decoded bytes the next
        // round appends after.
        out.resize(out.size() - available_out);
    }
    BrotliDecoderDestroyInstance(decoder);
    // A truncated stream ends the loop asking for more input, and bytes left over after the
    // stream's end also count as failure. The decoder is already freed here, so both outcomes
    // release it.
    if (state != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0)
        return fail("embedded file is not a complete brotli stream");
    return out;
}

Result<ServedFile> serve_embedded_file(const EmbeddedFileTable& table, const ContentSecurityPolicy* policy,
                                       std::string_view path)
{
    const EmbeddedFile* file = resolve_embedded_file(table, path);
    if (!file)
        return fail("the embedded files lack /index.html");
    auto body = brotli_decompress(file->compressed);
    if (!body)
        return body.error();
    ServedFile served{
        .key = std::string(file->key),
        .content_type = content_type_of(file->key),
        .body = std::move(*body),
        .content_security_policy = std::nullopt,
    };
    if (policy && is_html_key(file->key))
        served.content_security_policy = html_policy_text(*policy, table, file->key);
    return served;
}

}  // namespace dravin
