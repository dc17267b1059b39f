/*
 * Stores a signing key as hex text and reads it back, wiping the text buffers once they have been
 * used. Writing creates a new file, forces its mode, syncs it and removes it again if a step
 * fails. Reading takes a bounded amount, decodes it strictly and then rebuilds the key pair from
 * the seed, so a key whose two halves disagree is refused before anything is signed with it.
 */
#include "release/release_key_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace dravin {
namespace {

// Ample for the 128 digits and a line end; a longer file is cut here and then fails the length
// test.
constexpr std::size_t key_file_limit = 1024;

// Continues after partial writes and signals. On false, errno holds the reason, unless write()
// returned 0, which the caller covers with EIO.
bool write_all(int fd, const char* bytes, std::size_t length)
{
    while (length > 0) {
        ssize_t put = ::write(fd, bytes, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

Result<void> write_secret_key_file(const std::filesystem::path& file, const ReleaseSecretKey& key)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(os_error_text(errno));
    // 129 characters: sodium_bin2hex fills 128 digits and a NUL, and the NUL then becomes the line
    // end.
    std::string text(2 * key.size() + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), key.data(), key.size());
    text.back() = '\n';
    // Keeps the first failure, since the later wipe, close and unlink could change errno.
    int error = 0;
    // The mode given to open is narrowed by the umask only; make it exactly 0600.
    if (::fchmod(fd, 0600) != 0 || !write_all(fd, text.data(), text.size()) || ::fsync(fd) != 0)
        error = errno ? errno : EIO;
    sodium_memzero(text.data(), text.size());
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // O_EXCL guarantees that this call created the file, so removing it cannot destroy an older
    // key.
    if (error != 0) {
        ::unlink(file.c_str());
        return fail(os_error_text(error));
    }
    return {};
}

Result<ReleaseSecretKey> read_secret_key_file(const std::filesystem::path& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(os_error_text(errno));
    std::string text(key_file_limit, '\0');
    std::size_t length = 0;
    while (length < text.size()) {
        ssize_t got = ::read(fd, text.data() + length, text.size() - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int error = errno;
            ::close(fd);
            return fail(os_error_text(error));
        }
        if (got == 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    ::close(fd);
    // Drops line ends and spaces that an editor may have added; the digits themselves must fill
    // the rest exactly.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' '))
        --length;

    ReleaseSecretKey key{};
    std::size_t decoded = 0;
    const char* end = nullptr;
    bool valid = length == 2 * key.size() &&
                 sodium_hex2bin(key.data(), key.size(), text.data(), length, nullptr, &decoded, &end) == 0 &&
                 decoded == key.size() && end == text.data() + length;
    sodium_memzero(text.data(), text.size());
    if (!valid)
        return fail("not a secret key written by `dravin-release keygen`");
    // A libsodium secret key is the seed followed by its public key; a damaged file would
    // sign with a pair that no public key verifies.
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    ReleaseSecretKey rebuilt{};
    // Reads just the first 32 bytes of `key`, the seed, and derives both halves anew for the
    // comparison.
    crypto_sign_seed_keypair(public_key.data(), rebuilt.data(), key.data());
    bool matches = sodium_memcmp(rebuilt.data(), key.data(), key.size()) == 0;
    sodium_memzero(rebuilt.data(), rebuilt.size());
    if (!matches)
        return fail("the secret key's public half does not match its seed");
    return key;
}

}  // namespace dravin
