/*
 * Follows a request for a web file from its raw path to the bytes and headers the page receives.
 * request_key turns the path into a table key, resolve_embedded_file picks the entry or a
 * fallback, and serve_embedded_file decompresses it and adds the content type and, for HTML, the
 * policy. A fixture table is compared with the uncompressed files on disk. Script and style hashes
 * are computed here a second time with libsodium, independently of the table.
 */
#include "webui/web_file_server.h"

#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>

namespace dravin {

// Declared outside the unnamed namespace, because inside it the name would be local to this file
// and would not link to the definition.
const EmbeddedFileTable& fixture_web_files();

namespace {

const std::filesystem::path fixture_dir = DRAVIN_WEB_FIXTURE_DIR;

// The leading slash of the key is removed first: joining a folder with an absolute path would
// discard the folder. A missing file gives a marker text, so the comparison fails with its name in
// the message.
std::string fixture_file(const std::string& key)
{
    auto text = read_whole_file(fixture_dir / key.substr(1));
    return text ? *text : "<missing " + key + ">";
}

// Forms the source expression of a policy: the hash of the exact bytes in base64 with padding, in
// single quotes. A changed space or line end gives another hash.
std::string sha256_source(std::string_view bytes)
{
    // Only a negative result is a failure; a repeated call returns 1.
    if (sodium_init() < 0)
        return "<no libsodium>";
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The length includes the terminating null, so the array can be used as a C string.
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

// The query and fragment are cut off, percent codes are decoded, backslashes count as slashes, and
// empty or "." segments disappear, as does a slash at the end. A byte that is not UTF-8 becomes
// the replacement character, and a percent sign without digits stays as it is.
TEST(RequestKey, Table)
{
    struct Case {
        std::string_view path, want;
    };
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index.html/", "/index.html"},
        {"/assets/app.js?v=2#top", "/assets/app.js"},
        {"/assets/app%2Ejs", "/assets/app.js"},
        {"/assets%2Fapp.js", "/assets/app.js"},
        {"/assets\\app.js", "/assets/app.js"},
        {"//assets///app.js", "/assets/app.js"},
        {"/./assets/./app.js", "/assets/app.js"},
        {"/%FF", "/\xEF\xBF\xBD"},
        {"/100%", "/100%"},
        {"/devices", "/devices"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(request_key(c.path), c.want);
    }
}

// An exact key wins, then the key with ".html", then with "/index.html", and at last the main
// page. That fallback lets the page's own routes such as /devices load, but it also means that a
// missing script is answered with the page and not with an error.
TEST(ResolveEmbeddedFile, Table)
{
    const auto& table = fixture_web_files();
    struct Case {
        const char* name;
        std::string_view path, want_key;
    };
    const Case cases[] = {
        {"empty path", "", "/index.html"},
        {"root", "/", "/index.html"},
        {"the page with a trailing slash", "/index.html/", "/index.html"},
        {"style sheet", "/assets/app.css", "/assets/app.css"},
        {"percent-encoded key", "/assets/%61pp.css", "/assets/app.css"},
        {"query and fragment", "/assets/app.css?x=1#y", "/assets/app.css"},
        {"with .html", "/about", "/about.html"},
        {"with /index.html", "/guide", "/guide/index.html"},
        {"route of the page", "/devices", "/index.html"},
        {"route of the page", "/settings", "/index.html"},
        {"missing script", "/assets/missing.js", "/index.html"},
        {"missing style sheet", "/assets/missing.css", "/index.html"},
        {"outside the folder", "/../index.html", "/index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EmbeddedFile* file = resolve_embedded_file(table, c.path);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->key, c.want_key);
    }
}

TEST(ServeEmbeddedFile, ServesTheFilesDecompressedWithTheirTypes)
{
    const auto& table = fixture_web_files();
    const auto policy = configured_csp();
    struct Case {
        std::string key, content_type;
    };
    const Case cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/app.js", "text/javascript; charset=utf-8"},
        {"/assets/app.css", "text/css; charset=utf-8"},
        {"/assets/logo.png", "image/png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto served = serve_embedded_file(table, &policy, c.key);
        ASSERT_TRUE(served) << served.error_text();
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->content_type, c.content_type);
        EXPECT_EQ(served->body, fixture_file(c.key));
        // Only HTML carries the policy; scripts, styles and images are sent without one.
        EXPECT_EQ(served->content_security_policy.has_value(), c.key.ends_with(".html"));
    }
}

// The text is compared whole, as the order of the directives is part of it. The tests below build
// their expectations on it.
TEST(ContentSecurityPolicy, ConfiguredText)
{
    const std::string text = configured_csp().text();
    EXPECT_EQ(text,
              "default-src 'self'; img-src 'self' asset: https: data:; connect-src ipc: http://ipc.localhost; "
              "style-src 'self' 'unsafe-inline'; font-src 'self' data:; frame-src 'none'");
    EXPECT_EQ(text.size(), 168u);
}

TEST(ContentSecurityPolicy, PageGetsTheScriptHash)
{
    const auto& table = fixture_web_files();
    const std::string script_hash = sha256_source(fixture_file("/assets/app.js"));
    ASSERT_EQ(table.global_hashes.size(), 1u);
    EXPECT_EQ(table.global_hashes[0].kind, CspHashKind::Script);
    EXPECT_EQ(table.global_hashes[0].source, script_hash);
    // 32 hash bytes are 44 base64 characters; "sha256-" and the two quotes add 9.
    EXPECT_EQ(script_hash.size(), 53u);

    auto page = serve_embedded_file(table, nullptr, "/");
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->content_security_policy) << "no policy configured, none sent";

    const auto policy = configured_csp();
    // The configured policy has no script-src, so one is added at the end, with 'self' before the
    // hash.
    EXPECT_EQ(html_policy_text(policy, table, "/index.html"),
              configured_csp().text() + "; script-src 'self' " + script_hash);
}

// The configured policy already has a style-src, so the hash is added to it in place. A second
// directive of the same name would be ignored by browsers. The script hash still goes into its own
// directive at the end.
TEST(ContentSecurityPolicy, InlineStyleHashJoinsTheConfiguredStyleDirective)
{
    const auto& table = fixture_web_files();
    const std::string style_hash = sha256_source("body{margin:0}");
    EXPECT_EQ(html_policy_text(configured_csp(), table, "/about.html"),
              "default-src 'self'; img-src 'self' asset: https: data:; connect-src ipc: http://ipc.localhost; "
              "style-src 'self' 'unsafe-inline' " + style_hash +
                  "; font-src 'self' data:; frame-src 'none'; script-src 'self' " +
                  sha256_source(fixture_file("/assets/app.js")));
}

// find does no normalising: a trailing space or a missing leading slash is a miss. Paths have to
// go through request_key first. An empty table answers null as well.
TEST(EmbeddedFileTable, LooksUpExactKeysOnly)
{
    const auto& table = fixture_web_files();
    EXPECT_NE(table.find("/assets/app.js"), nullptr);
    EXPECT_EQ(table.find("/assets/app.js "), nullptr);
    EXPECT_EQ(table.find("assets/app.js"), nullptr);
    EXPECT_EQ(table.find(""), nullptr);
    EXPECT_EQ(EmbeddedFileTable{}.find("/index.html"), nullptr);
}

TEST(BrotliDecompress, RefusesBrokenStreams)
{
    const auto* file = fixture_web_files().find("/assets/app.js");
    ASSERT_NE(file, nullptr);
    // Without its last byte the stream is incomplete, and that must be an error and not a
    // shortened file.
    EXPECT_FALSE(brotli_decompress(file->compressed.first(file->compressed.size() - 1)));
    const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(brotli_decompress(garbage));
}

}  // namespace
}  // namespace dravin
