#pragma once
// Makes vendor-signed releases for tests: a key pair of the test's own and the trailer the
// update check expects (tag + Ed25519 signature over the bytes before it).

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace dravin::testing {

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

    std::string sign(std::string_view payload) const
    {
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                             payload.size(), secret_key.data());
        return std::string(payload) + "DRAVSIG1" + std::string(reinterpret_cast<const char*>(signature.data()), signature.size());
    }
};

}  // namespace dravin::testing
