#include "platform/linux/core/signed_release.h"

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravin {
namespace {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { if (fd_ >= 0) ::close(fd_); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    int release() { int fd = fd_; fd_ = -1; return fd; }

private:
    int fd_;
};

bool read_exact(int fd, unsigned char* buffer, std::size_t length, off_t offset)
{
    while (length > 0) {
        ssize_t got = ::pread(fd, buffer, length, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer += got;
        length -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// Copies the first `length` bytes of `source` into `target` through a buffer, so a file that
// shrinks meanwhile is noticed rather than padded.
bool copy_prefix(int source, int target, std::uint64_t length)
{
    std::vector<unsigned char> buffer(1 << 20);
    std::uint64_t done = 0;
    while (done < length) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
        if (!read_exact(source, buffer.data(), want, static_cast<off_t>(done)))
            return false;
        std::size_t written = 0;
        while (written < want) {
            ssize_t put = ::write(target, buffer.data() + written, want - written);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            written += static_cast<std::size_t>(put);
        }
        done += want;
    }
    return true;
}

}  // namespace

std::vector<ReleasePublicKey> parse_release_public_keys(std::string_view text)
{
    std::vector<ReleasePublicKey> keys;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find_first_of(";, \t\n", position);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view entry = text.substr(position, end - position);
        position = end + 1;
        ReleasePublicKey key{};
        std::size_t length = 0;
        const char* parsed_end = nullptr;
        bool valid = entry.size() == 2 * key.size() &&
                     sodium_hex2bin(key.data(), key.size(), entry.data(), entry.size(), nullptr, &length,
                                    &parsed_end) == 0 &&
                     length == key.size() && parsed_end == entry.data() + entry.size();
        if (valid)
            keys.push_back(key);
    }
    return keys;
}

SealedRelease::~SealedRelease()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Result<std::unique_ptr<VerifiedRelease>> Ed25519UpdateTrust::verify(const std::filesystem::path& file)
{
    if (keys_.empty() || sodium_init() < 0)
        return fail(unsigned_release_text);
    UniqueFd source(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (source.get() < 0 || ::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return fail(unsigned_release_text);
    auto size = static_cast<std::uint64_t>(info.st_size);
    if (size <= release_trailer_size || size > max_release_size)
        return fail(unsigned_release_text);
    std::uint64_t payload_size = size - release_trailer_size;

    unsigned char trailer[release_trailer_size];
    if (!read_exact(source.get(), trailer, sizeof trailer, static_cast<off_t>(payload_size)) ||
        std::string_view(reinterpret_cast<const char*>(trailer), release_signature_tag.size()) != release_signature_tag)
        return fail(unsigned_release_text);
    const unsigned char* signature = trailer + release_signature_tag.size();

    // The copy is sealed before it is checked: the bytes checked are the bytes started.
    UniqueFd sealed(::memfd_create("dravin-release", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (sealed.get() < 0 || !copy_prefix(source.get(), sealed.get(), payload_size) ||
        ::fcntl(sealed.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return fail(unsigned_release_text);

    void* mapping = ::mmap(nullptr, payload_size, PROT_READ, MAP_PRIVATE, sealed.get(), 0);
    if (mapping == MAP_FAILED)
        return fail(unsigned_release_text);
    bool trusted = false;
    for (const auto& key : keys_) {
        if (crypto_sign_verify_detached(signature, static_cast<const unsigned char*>(mapping), payload_size,
                                        key.data()) == 0) {
            trusted = true;
            break;
        }
    }
    ::munmap(mapping, payload_size);
    if (!trusted)
        return fail(unsigned_release_text);
    return std::unique_ptr<VerifiedRelease>(std::make_unique<SealedRelease>(sealed.release(), payload_size));
}

}  // namespace dravin
