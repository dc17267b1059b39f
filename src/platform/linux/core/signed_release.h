#pragma once
// Releases signed with Ed25519 (libsodium): the vendor appends a trailer to the file, the
// 8-byte tag "DRAVSIG1" and the 64-byte signature over every byte before the trailer, as a
// code signature travels inside a program file. The checked bytes are kept in a sealed
// memory file, so nothing can change them between the check and the start.

#include "platform/update_trust.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dravin {

inline constexpr std::string_view release_signature_tag = "DRAVSIG1";
inline constexpr std::size_t release_trailer_size = 8 + 64;
// A release larger than this is no release of ours.
inline constexpr std::uint64_t max_release_size = 1ull << 30;

using ReleasePublicKey = std::array<unsigned char, 32>;

// "hex,hex,…" (semicolons and white space also separate); a malformed entry is skipped.
std::vector<ReleasePublicKey> parse_release_public_keys(std::string_view text);

// The sealed memory file holding a checked release.
class SealedRelease final : public VerifiedRelease {
public:
    explicit SealedRelease(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~SealedRelease() override;
    SealedRelease(const SealedRelease&) = delete;
    SealedRelease& operator=(const SealedRelease&) = delete;
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

private:
    int fd_;
    std::uint64_t size_;
};

class Ed25519UpdateTrust final : public UpdateTrust {
public:
    explicit Ed25519UpdateTrust(std::vector<ReleasePublicKey> keys) : keys_(std::move(keys)) {}
    Result<std::unique_ptr<VerifiedRelease>> verify(const std::filesystem::path& file) override;

private:
    std::vector<ReleasePublicKey> keys_;
};

}  // namespace dravin
