#pragma once
// Answers a request of the page's own origin from the embedded table: which file a path
// means, its content, its content type, and for HTML the policy header with the hashes.

#include "common/result.h"
#include "webui/app_config.h"
#include "webui/embedded_files.h"

#include <optional>
#include <string>
#include <string_view>

namespace dravin {

struct ServedFile {
    std::string key;  // the table key that answered
    std::string content_type;
    std::string body;  // decompressed
    // Only for HTML files, when a policy is configured.
    std::optional<std::string> content_security_policy;
};

// The table key a request path stands for before the fallbacks: query and fragment
// dropped, one trailing "/" removed, percent-decoded (invalid UTF-8 replaced), empty meaning
// "index.html", parts split at "/" and "\" and joined with "/" behind a leading "/".
std::string request_key(std::string_view path);

// The key that answers: the request key, then with ".html", then with "/index.html", then
// "/index.html". Null only when the table lacks "/index.html".
const EmbeddedFile* resolve_embedded_file(const EmbeddedFileTable& table, std::string_view path);

// The policy sent with an HTML file: the configured one with "script-src" and "style-src"
// extended by the hashes that apply to it (global ones first, then the file's own).
std::string html_policy_text(ContentSecurityPolicy policy, const EmbeddedFileTable& table, std::string_view html_key);

// Resolves, decompresses and labels the answer. Fails only when the table lacks the page
// or a stream does not decompress (neither happens with a table made by the build).
Result<ServedFile> serve_embedded_file(const EmbeddedFileTable& table, const ContentSecurityPolicy* policy,
                                       std::string_view path);

// The content type by the key's extension.
std::string content_type_of(std::string_view key);

// Decompresses one brotli stream whole.
Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace dravin
