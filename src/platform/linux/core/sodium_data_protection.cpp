/*
 * Turns a plain text into a marked base64 text and back with an authenticated secret-key box. Both
 * directions fetch the key from the credential store on each call and keep no copy of it in the
 * object; only protect can create it. The random nonce travels in front of the box, so unprotect
 * needs just the stored text and the key. The constructor starts libsodium for both and keeps a
 * reference to the store, which must outlive this object.
 */
#include "platform/linux/core/sodium_data_protection.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace dravin {
namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

std::string to_base64(const unsigned char* bytes, std::size_t length)
{
    // The length counts a terminating NUL: 32 bytes need 45 characters, 44 of them text.
    std::string text(sodium_base64_encoded_len(length, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, length, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the encoder's terminating NUL
    return text;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text)
{
    // Four characters carry three bytes, and three more cover an incomplete group: 44 characters
    // reserve 36 bytes, of which a key fills 32.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // With an end pointer the decoder stops quietly at a foreign character, so the end must be
    // compared to refuse trailing junk.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

std::optional<Key> key_from_text(std::string_view text)
{
    auto bytes = from_base64(text);
    // The copy below fills a fixed array without checking, so the size must match exactly.
    if (!bytes || bytes->size() != Key{}.size())
        return std::nullopt;
    Key key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    sodium_memzero(bytes->data(), bytes->size());
    return key;
}

}  // namespace

SodiumDataProtection::SodiumDataProtection(CredentialStore& store) : store_(store)
{
    // Idempotent and thread-safe; fails only when the system has no random source.
    if (sodium_init() < 0)
        std::abort();
}

Result<std::string> SodiumDataProtection::protect(std::string_view plain)
{
    Key key;
    {
        // Two first saves at once must agree on one key.
        std::lock_guard lock(key_creation_);
        auto entry = store_.get(protection_key_user);
        if (entry.lookup == CredentialStore::Lookup::Failed)
            return fail(entry.error);
        if (entry.lookup == CredentialStore::Lookup::Found) {
            auto stored = key_from_text(entry.value);
            // A damaged key cannot be replaced without making older values unreadable on purpose.
            if (!stored)
                return fail("Ключ защиты данных в хранилище паролей повреждён");
            key = *stored;
        } else {
            // The new key must be in the store before anything is sealed with it. If saving failed
            // and the call went on, the value could never be opened again.
            randombytes_buf(key.data(), key.size());
            auto saved = store_.set(protection_key_user, to_base64(key.data(), key.size()));
            if (!saved)
                return saved.error();
        }
    }
    // One buffer holds the nonce (24 bytes), the tag (16) and as many bytes as the text has: 10
    // bytes of text make 50, or 68 characters of base64.
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char* nonce = sealed.data();
    // A nonce must not repeat under one key. A fresh one for each call also makes equal texts look
    // different when stored.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce, key.data());
    sodium_memzero(key.data(), key.size());
    return std::string(protected_value_marker) + to_base64(sealed.data(), sealed.size());
}

std::optional<std::string> SodiumDataProtection::unprotect(std::string_view stored)
{
    if (!stored.starts_with(protected_value_marker))
        return std::string(stored);
    auto sealed = from_base64(stored.substr(protected_value_marker.size()));
    // Below 40 bytes there is no room for nonce and tag, and the subtractions further down would
    // wrap around. Exactly 40 bytes stand for an empty text.
    if (!sealed || sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    auto entry = store_.get(protection_key_user);
    // No key is made here: a new one could not open an old value.
    if (entry.lookup != CredentialStore::Lookup::Found)
        return std::nullopt;
    auto key = key_from_text(entry.value);
    if (!key)
        return std::nullopt;
    const std::size_t box_length = sealed->size() - crypto_secretbox_NONCEBYTES;
    std::string plain(box_length - crypto_secretbox_MACBYTES, '\0');
    int opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                            sealed->data() + crypto_secretbox_NONCEBYTES, box_length,
                                            sealed->data(), key->data());
    sodium_memzero(key->data(), key->size());
    if (opened != 0)
        return std::nullopt;
    return plain;
}

}  // namespace dravin
