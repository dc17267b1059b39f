/*
 * Finds embedded files with a single hash probe, and the policy hashes of an HTML file with a
 * linear scan.
 */
#include "webui/embedded_files.h"

namespace dravin {

const EmbeddedFile* EmbeddedFileTable::find(std::string_view key) const
{
    // Avoids a modulo by zero.
    if (slots.empty())
        return nullptr;
    const EmbeddedFile& slot = slots[embedded_key_hash(key, seed) % slots.size()];
    // An unknown key also lands on some slot, so the key itself must be compared.
    return slot.key == key ? &slot : nullptr;
}

std::span<const CspHash> EmbeddedFileTable::hashes_of(std::string_view html_key) const
{
    for (const auto& entry : html_hashes) {
        if (entry.key == html_key)
            return entry.hashes;
    }
    return {};
}

}  // namespace dravin
