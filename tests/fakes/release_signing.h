#pragma once
// Makes vendor-signed releases for tests: a key pair of the test's own and the trailer the
// update check expects, written out here byte by byte rather than through the product's
// code, so a change of the published form fails the tests:
//   bytes | version | version length (1 byte) | "DRAVREL2" | Ed25519ph signature over
//   "Dravin release signature" NUL | version length | version | bytes

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace dravin::testing {

// Newer than the version the program reports (1.0.1).
inline constexpr std::string_view newer_release_version = "1.0.2";
inline constexpr std::string_view release_purpose{"Dravin release signature\0", 25};

struct ReleaseKeys {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};

    static ReleaseKeys make()
    {
        if (sodium_init() < 0)
            std::abort();
        ReleaseKeys keys;
        crypto_sign_keypair(keys.public_key.data(), keys.secret_key.data());
        return keys;
    }

    std::string public_hex() const
    {
        std::string hex;
        char digits[3];
        for (unsigned char byte : public_key) {
            std::snprintf(digits, sizeof digits, "%02x", byte);
            hex += digits;
        }
        return hex;
    }

    // `signed_version` is what the signature covers, `claimed_version` what the trailer says;
    // they differ only in tests of a forged trailer.
    std::string sign(std::string_view payload, std::string_view signed_version = newer_release_version,
                     std::string_view purpose = release_purpose,
                     std::string_view claimed_version = {}) const
    {
        if (claimed_version.empty())
            claimed_version = signed_version;
        auto bytes = [](std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); };
        const auto length = static_cast<unsigned char>(signed_version.size());
        crypto_sign_state state;
        crypto_sign_init(&state);
        crypto_sign_update(&state, bytes(purpose), purpose.size());
        crypto_sign_update(&state, &length, 1);
        crypto_sign_update(&state, bytes(signed_version), signed_version.size());
        crypto_sign_update(&state, bytes(payload), payload.size());
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        crypto_sign_final_create(&state, signature.data(), nullptr, secret_key.data());
        return std::string(payload) + std::string(claimed_version) + static_cast<char>(claimed_version.size()) +
               "DRAVREL2" + std::string(reinterpret_cast<const char*>(signature.data()), signature.size());
    }
};

}  // namespace dravin::testing
