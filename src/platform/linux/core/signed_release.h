#pragma once
// Releases signed with Ed25519 (libsodium) in the trailer form of release_trailer.h, as a code
// signature travels inside a program file. The checked bytes are kept in a sealed memory file,
// so nothing can change them between the check and the start.

#include "platform/linux/core/release_trailer.h"
#include "platform/update_trust.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dravin {

using ReleasePublicKey = std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>;

// "hex,hex,…" (semicolons and white space also separate; empty entries are skipped). Every
// entry must be 64 hex digits; the failure names the first that is not.
Result<std::vector<ReleasePublicKey>> parse_release_public_keys(std::string_view text);

// The sealed memory file holding a checked release, without its trailer.
class SealedRelease final : public VerifiedRelease {
public:
    SealedRelease(int fd, std::uint64_t size, std::string version) : fd_(fd), size_(size), version_(std::move(version)) {}
    ~SealedRelease() override;
    SealedRelease(const SealedRelease&) = delete;
    SealedRelease& operator=(const SealedRelease&) = delete;
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    const std::string& version() const override { return version_; }

private:
    int fd_;
    std::uint64_t size_;
    std::string version_;
};

// Checks `file` against `keys` and answers its sealed copy. The failure says why in a few
// English words, for the vendor's signing tool; the program shows its one refusal instead.
// Never blocks on a FIFO or follows a link at `file`. Blocking.
Result<std::unique_ptr<SealedRelease>> check_signed_release(const std::filesystem::path& file,
                                                            const std::vector<ReleasePublicKey>& keys);

class Ed25519UpdateTrust final : public UpdateTrust {
public:
    explicit Ed25519UpdateTrust(std::vector<ReleasePublicKey> keys) : keys_(std::move(keys)) {}
    bool has_vendor_keys() const override { return !keys_.empty(); }
    Result<std::unique_ptr<VerifiedRelease>> verify(const std::filesystem::path& file) override;

private:
    std::vector<ReleasePublicKey> keys_;
};

}  // namespace dravin
