#pragma once
// The form in which a vendor signs a release of Dravin. The trailer appended to the release's
// bytes is, in file order:
//   version (1 to 64 bytes of printable ASCII) | its length (1 byte) | "DRAVREL2" | signature (64)
// The signature is Ed25519ph (libsodium's multi-part crypto_sign_init/update/final) over
//   "Dravin release signature" NUL | version length (1 byte) | version | release bytes,
// so a signature made for anything else, or for another version of the same bytes, fails.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravin {

inline constexpr std::string_view release_trailer_tag = "DRAVREL2";
// The NUL ends the purpose, so no purpose tag of another form can be a prefix of this one.
inline constexpr std::string_view release_signature_purpose{"Dravin release signature\0", 25};
inline constexpr std::size_t max_release_version_size = 64;
inline constexpr std::size_t release_signature_size = crypto_sign_BYTES;
// The fixed part at the very end: length byte, tag, signature.
inline constexpr std::size_t release_trailer_fixed_size = 1 + 8 + release_signature_size;
// A release larger than this, trailer included, is no release of ours.
inline constexpr std::uint64_t max_release_size = 1ull << 30;

using ReleaseSignature = std::array<unsigned char, release_signature_size>;

// 1 to 64 bytes, each printable ASCII other than the space.
bool is_release_version(std::string_view version);

struct ReleaseTrailer {
    std::uint64_t payload_size = 0;  // the release's own bytes, before the trailer
    std::string version;
    ReleaseSignature signature{};
};

// Reads exactly `length` bytes at `offset`, retrying interrupted and short reads; false
// at the file's end or on an error.
bool read_exact_at(int fd, unsigned char* buffer, std::size_t length, std::uint64_t offset);

// Reads the trailer at the end of the open regular file `fd` of `file_size` bytes. Answers
// nothing when the file ends in no well-formed trailer or holds no bytes before it.
std::optional<ReleaseTrailer> read_release_trailer(int fd, std::uint64_t file_size);

// The bytes to append to a release signed for `version`.
std::string encode_release_trailer(std::string_view version, const ReleaseSignature& signature);

// Starts the signed message: purpose, version length, version. The release bytes follow
// through crypto_sign_update.
void begin_release_message(crypto_sign_state& state, std::string_view version);

}  // namespace dravin
