#pragma once
// The stand-in of the App Store client's file keyring entry: like the stock client's, it is a
// compact token of five base64url parts joined by dots, not JSON, and it opens only with the
// keychain passphrase it was sealed with. The sealing is a toy (it protects nothing); what
// matters to the tests is its form and that a wrong passphrase fails as the client's does.
// Shared by the fake tool, which writes and reads it, and the tests, which look inside.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravin::testing {

inline std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 14695981039346656037ull)
{
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

inline std::string hash_bytes(std::string_view bytes)
{
    std::uint64_t hash = fnv1a(bytes);
    std::string out;
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((hash >> (8 * i)) & 0xff);
    return out;
}

inline std::string base64url(std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += alphabet[(buffer >> bits) & 0x3f];
        }
    }
    if (bits > 0)
        out += alphabet[(buffer << (6 - bits)) & 0x3f];
    return out;
}

inline std::optional<std::string> from_base64url(std::string_view text)
{
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value = c >= 'A' && c <= 'Z'   ? c - 'A'
                    : c >= 'a' && c <= 'z' ? c - 'a' + 26
                    : c >= '0' && c <= '9' ? c - '0' + 52
                    : c == '-'             ? 62
                    : c == '_'             ? 63
                                           : -1;
        if (value < 0)
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    return out;
}

inline std::string keystream_xor(std::string_view bytes, std::string_view passphrase)
{
    std::string out(bytes);
    std::uint64_t state = fnv1a(passphrase, fnv1a("stream"));
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i % 8 == 0)
            state = fnv1a(std::string_view(reinterpret_cast<const char*>(&state), sizeof state), state);
        out[i] = static_cast<char>(out[i] ^ static_cast<char>((state >> (8 * (i % 8))) & 0xff));
    }
    return out;
}

inline std::string seal_fake_token(std::string_view plaintext, std::string_view passphrase)
{
    const std::string header = R"({"alg":"PBES2-HS256+A128KW","enc":"A256GCM","p2c":8192})";
    const std::string wrapped_key = hash_bytes("wrap:" + std::string(passphrase));
    const std::string iv = hash_bytes("iv:" + std::string(plaintext)).substr(0, 6) + "\x01\x02\x03\x04\x05\x06";
    return base64url(header) + "." + base64url(wrapped_key) + "." + base64url(iv) + "." +
           base64url(keystream_xor(plaintext, passphrase)) + "." +
           base64url(hash_bytes(std::string(passphrase) + std::string(plaintext)));
}

enum class TokenOpening { Opened, NotAToken, WrongPassphrase };

struct OpenedToken {
    TokenOpening result = TokenOpening::NotAToken;
    std::string plaintext;
};

inline OpenedToken open_fake_token(std::string_view token, std::string_view passphrase)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = token.find('.', start);
        parts.emplace_back(token.substr(start, dot == std::string_view::npos ? token.size() - start : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (parts.size() != 5)
        return {TokenOpening::NotAToken, {}};
    auto key = from_base64url(parts[1]);
    auto cipher = from_base64url(parts[3]);
    auto tag = from_base64url(parts[4]);
    if (!key || !cipher || !tag)
        return {TokenOpening::NotAToken, {}};
    if (*key != hash_bytes("wrap:" + std::string(passphrase)))
        return {TokenOpening::WrongPassphrase, {}};
    std::string plaintext = keystream_xor(*cipher, passphrase);
    if (*tag != hash_bytes(std::string(passphrase) + plaintext))
        return {TokenOpening::WrongPassphrase, {}};
    return {TokenOpening::Opened, std::move(plaintext)};
}

}  // namespace dravin::testing
