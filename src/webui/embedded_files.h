#pragma once
// The web files compiled into the executable, brotli-compressed, with the policy hashes
// that belong to them. The table is generated at build time (scripts/embed-web-files.mjs):
// a perfect hash over the keys, so a lookup is one hash and one comparison.

#include <cstdint>
#include <span>
#include <string_view>

namespace dravin {

enum class CspHashKind { Script, Style };

struct CspHash {
    CspHashKind kind;
    std::string_view source;  // "'sha256-…'", as it goes into the policy
};

struct EmbeddedFile {
    std::string_view key;  // "/index.html", "/assets/…"
    std::span<const std::uint8_t> compressed;
};

struct EmbeddedHtmlHashes {
    std::string_view key;
    std::span<const CspHash> hashes;
};

struct EmbeddedFileTable {
    // Slot i holds the file whose key hashes to i (embedded_key_hash with `seed`, modulo
    // the slot count).
    std::span<const EmbeddedFile> slots;
    std::uint32_t seed = 0;
    // Hashes that apply to every HTML file, then those of each HTML file.
    std::span<const CspHash> global_hashes;
    std::span<const EmbeddedHtmlHashes> html_hashes;

    // The file under exactly this key; null when there is none. Allocates nothing.
    const EmbeddedFile* find(std::string_view key) const;
    // The HTML file's own hashes (empty when it has none).
    std::span<const CspHash> hashes_of(std::string_view html_key) const;
};

// Seeded FNV-1a over the key's bytes with a final mix (FNV's low bits alone ignore the
// seed, so a table of even size could never separate some keys). The generator uses the
// same function.
constexpr std::uint32_t embedded_key_hash(std::string_view key, std::uint32_t seed)
{
    std::uint32_t hash = 2166136261u ^ seed;
    for (char c : key) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619u;
    }
    hash ^= hash >> 16;
    hash *= 0x85ebca6bu;
    hash ^= hash >> 13;
    hash *= 0xc2b2ae35u;
    hash ^= hash >> 16;
    return hash;
}

// The table of the page's files (generated from the frontend's build output).
const EmbeddedFileTable& embedded_web_files();

}  // namespace dravin
