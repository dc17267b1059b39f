/*
 * Accepts a release file only when one of the given public keys verifies its signature, and hands
 * back a sealed in-memory copy of the payload. check_signed_release drives the path: open the
 * file, read its trailer, copy the payload into a memory file, seal it, map it and verify the
 * mapped copy. Both descriptors sit in UniqueFd until success, so an early return closes them;
 * then the memory file passes to SealedRelease. Ed25519UpdateTrust wraps this check and puts one
 * fixed text in place of the specific failure.
 */
#include "platform/linux/core/signed_release.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Linux 6.3 and later refuse to execute a memory file made without it when vm.memfd_noexec
// is set; glibc 2.36's headers do not know it yet.
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace dravin {
namespace {

// Owns one descriptor for a scope. A negative value means it owns nothing, so the result of a
// failed open can be stored first and tested afterwards.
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

// Copies the first `length` bytes of `source` into `target` through a buffer, so a file that
// shrinks meanwhile is noticed rather than padded.
bool copy_prefix(int source, int target, std::uint64_t length)
{
    std::vector<unsigned char> buffer(1 << 20);
    std::uint64_t done = 0;
    while (done < length) {
        // The last round takes only the remainder: a payload of 2,500,000 bytes goes in rounds of
        // 1,048,576, 1,048,576 and 402,848.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
        if (!read_exact_at(source, buffer.data(), want, done))
            return false;
        std::size_t written = 0;
        // write may take fewer bytes than asked, so the loop goes on from the first unwritten
        // byte. An interrupted call is repeated; a result of zero ends the copy, as repeating it
        // could spin forever.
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

// Sealing has to be allowed at creation, or F_ADD_SEALS is refused later. When no file can be made
// the answer is negative and errno is left for the caller's message.
int create_release_memfd()
{
    int fd = ::memfd_create("dravin-release", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
    if (fd < 0 && errno == EINVAL)  // a kernel older than the flag
        fd = ::memfd_create("dravin-release", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    return fd;
}

bool signed_by_one_of(const std::vector<ReleasePublicKey>& keys, const ReleaseTrailer& trailer,
                      const unsigned char* bytes, std::uint64_t size)
{
    for (const auto& key : keys) {
        // The final verify uses up the state, so each key starts a new one and runs over the whole
        // payload again until one matches.
        crypto_sign_state state;
        begin_release_message(state, trailer.version);
        crypto_sign_update(&state, bytes, size);
        if (crypto_sign_final_verify(&state, trailer.signature.data(), key.data()) == 0)
            return true;
    }
    return false;
}

}  // namespace

Result<std::vector<ReleasePublicKey>> parse_release_public_keys(std::string_view text)
{
    std::vector<ReleasePublicKey> keys;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find_first_of(";, \t\n", position);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view entry = text.substr(position, end - position);
        // Steps over the separator. "aa, bb" is cut into "aa", an empty entry between comma and
        // space, and "bb"; after the last entry position is past the end and the loop stops.
        position = end + 1;
        if (entry.empty())
            continue;
        ReleasePublicKey key{};
        std::size_t length = 0;
        const char* parsed_end = nullptr;
        // Given an end pointer, the decoder stops at a foreign character without reporting an
        // error. Only the byte count and the end pointer together prove that the whole entry was
        // hex.
        bool valid = entry.size() == 2 * key.size() &&
                     sodium_hex2bin(key.data(), key.size(), entry.data(), entry.size(), nullptr, &length,
                                    &parsed_end) == 0 &&
                     length == key.size() && parsed_end == entry.data() + entry.size();
        if (!valid)
            return fail("not a public key (64 hex digits): \"" + std::string(entry) + "\"");
        keys.push_back(key);
    }
    return keys;
}

SealedRelease::~SealedRelease()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Result<std::unique_ptr<SealedRelease>> check_signed_release(const std::filesystem::path& file,
                                                            const std::vector<ReleasePublicKey>& keys)
{
    // An empty list would end in a refusal anyway; stopping here names the real reason and saves
    // the copy.
    if (keys.empty())
        return fail("no public key to check against");
    if (sodium_init() < 0)
        return fail("libsodium cannot start");
    // Not blocking, so a FIFO answers at once; not following a link, so the file checked is
    // the one named.
    UniqueFd source(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (source.get() < 0)
        return fail("cannot open: " + os_error_text(errno));
    struct stat info {};
    // Asking the descriptor, not the path, ties type and size to the file that was opened, even if
    // the name now leads elsewhere.
    if (::fstat(source.get(), &info) != 0)
        return fail("cannot read: " + os_error_text(errno));
    if (!S_ISREG(info.st_mode))
        return fail("not a regular file");
    auto trailer = read_release_trailer(source.get(), static_cast<std::uint64_t>(info.st_size));
    if (!trailer)
        return fail("no signature trailer (\"" + std::string(release_trailer_tag) + "\")");

    // The copy is sealed before it is checked: the bytes checked are the bytes started.
    UniqueFd sealed(create_release_memfd());
    if (sealed.get() < 0)
        return fail("cannot make a memory file: " + os_error_text(errno));
    if (!copy_prefix(source.get(), sealed.get(), trailer->payload_size))
        return fail("the file changed while it was read");
    // This has to follow the last write, since none is possible afterwards. F_SEAL_SEAL also fixes
    // the set of seals itself.
    if (::fcntl(sealed.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return fail("cannot seal the memory file: " + os_error_text(errno));

    // mmap refuses a length of zero, so an empty payload ends here as a failure.
    void* mapping = ::mmap(nullptr, trailer->payload_size, PROT_READ, MAP_PRIVATE, sealed.get(), 0);
    if (mapping == MAP_FAILED)
        return fail("cannot map the memory file: " + os_error_text(errno));
    bool trusted = signed_by_one_of(keys, *trailer, static_cast<const unsigned char*>(mapping), trailer->payload_size);
    ::munmap(mapping, trailer->payload_size);
    if (!trusted)
        return fail("the signature matches none of the keys");
    return std::make_unique<SealedRelease>(sealed.release(), trailer->payload_size, std::move(trailer->version));
}

Result<std::unique_ptr<VerifiedRelease>> Ed25519UpdateTrust::verify(const std::filesystem::path& file)
{
    auto checked = check_signed_release(file, keys_);
    if (!checked)
        return fail(unsigned_release_text);
    return std::unique_ptr<VerifiedRelease>(std::move(*checked));
}

}  // namespace dravin
