#pragma once
// The vendor's secret signing key on disk: the 64-byte libsodium Ed25519 secret key as 128
// hex digits and a line end, in a file of mode 0600.

#include "common/result.h"

#include <sodium.h>

#include <array>
#include <filesystem>

namespace dravin {

using ReleaseSecretKey = std::array<unsigned char, crypto_sign_SECRETKEYBYTES>;

// Creates the file exclusively: an existing key is never overwritten.
Result<void> write_secret_key_file(const std::filesystem::path& file, const ReleaseSecretKey& key);

// Refuses a file that is not 128 hex digits or whose public half does not belong to its seed.
Result<ReleaseSecretKey> read_secret_key_file(const std::filesystem::path& file);

}  // namespace dravin
