#pragma once
// Per-user data protection on Linux: libsodium's secretbox (XSalsa20-Poly1305) under a key
// that lives in the credential store, so only this user's keyring opens a stored value.
// Stored form: "dravin-secretbox:v1:" and the base64 of nonce + box.

#include "platform/credential_store.h"
#include "platform/data_protection.h"

#include <mutex>
#include <string>

namespace dravin {

// The credential-store user that holds the base64 key.
inline constexpr const char* protection_key_user = "data_protection_key";
inline constexpr std::string_view protected_value_marker = "dravin-secretbox:v1:";

class SodiumDataProtection final : public DataProtection {
public:
    explicit SodiumDataProtection(CredentialStore& store);

    // Makes the key on first use, only when the store says there is none; another store
    // failure is the answer. Blocking; any thread.
    Result<std::string> protect(std::string_view plain) override;
    // A text without the marker was stored plain by an earlier release and is answered as
    // it is. A marked text that does not open (no key, another user's key, damaged) is none.
    std::optional<std::string> unprotect(std::string_view stored) override;

private:
    CredentialStore& store_;
    std::mutex key_creation_;
};

}  // namespace dravin
