/*
 * Reads and writes the signed trailer at the end of a release and starts the message its signature
 * covers. read_release_trailer works backwards from the file's end: the fixed part gives the
 * version's length, and that gives the place where payload and version meet. It checks the form
 * and copies the signature out, but does not verify it.
 */
#include "platform/linux/core/release_trailer.h"

#include <cerrno>
#include <unistd.h>

namespace dravin {

bool read_exact_at(int fd, unsigned char* buffer, std::size_t length, std::uint64_t offset)
{
    while (length > 0) {
        ssize_t got = ::pread(fd, buffer, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer += got;
        length -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool is_release_version(std::string_view version)
{
    if (version.empty() || version.size() > max_release_version_size)
        return false;
    for (char c : version) {
        // Bytes above 127 fail whether char is signed (negative, so below the space) or unsigned
        // (above '~').
        if (c <= ' ' || c > '~')
            return false;
    }
    return true;
}

std::optional<ReleaseTrailer> read_release_trailer(int fd, std::uint64_t file_size)
{
    // Keeps the subtraction below from wrapping around on a tiny file.
    if (file_size <= release_trailer_fixed_size || file_size > max_release_size)
        return std::nullopt;
    unsigned char fixed[release_trailer_fixed_size];
    if (!read_exact_at(fd, fixed, sizeof fixed, file_size - sizeof fixed))
        return std::nullopt;
    std::size_t version_size = fixed[0];
    if (std::string_view(reinterpret_cast<const char*>(fixed + 1), release_trailer_tag.size()) != release_trailer_tag ||
        version_size == 0 || version_size > max_release_version_size ||
        file_size <= release_trailer_fixed_size + version_size)
        return std::nullopt;

    ReleaseTrailer trailer;
    // In a file of 1,000 bytes with version "1.2.3", the fixed 73 bytes start at 927 and the
    // version at 922, so the payload is 922 bytes.
    trailer.payload_size = file_size - release_trailer_fixed_size - version_size;
    trailer.version.resize(version_size);
    if (!read_exact_at(fd, reinterpret_cast<unsigned char*>(trailer.version.data()), version_size,
                       trailer.payload_size) ||
        !is_release_version(trailer.version))
        return std::nullopt;
    std::copy(fixed + 1 + release_trailer_tag.size(), fixed + sizeof fixed, trailer.signature.begin());
    return trailer;
}

std::string encode_release_trailer(std::string_view version, const ReleaseSignature& signature)
{
    std::string trailer(version);
    // The length follows the version because the reader starts from the end. It has one byte, so
    // the version must be one that is_release_version accepts.
    trailer += static_cast<char>(version.size());
    trailer += release_trailer_tag;
    trailer.append(reinterpret_cast<const char*>(signature.data()), signature.size());
    return trailer;
}

void begin_release_message(crypto_sign_state& state, std::string_view version)
{
    const auto length = static_cast<unsigned char>(version.size());
    crypto_sign_init(&state);
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(release_signature_purpose.data()),
                       release_signature_purpose.size());
    // With the length first, version "1.2" before bytes starting with "3" cannot pass for version
    // "1.23".
    crypto_sign_update(&state, &length, 1);
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(version.data()), version.size());
}

}  // namespace dravin
