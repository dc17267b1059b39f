// dravin-release: makes and checks the signed releases that the self-update accepts.
//   dravin-release keygen SECRET_FILE
//       writes a new secret key (mode 0600, never over an existing file) and prints the
//       public key, the 64 hex digits that DRAVIN_UPDATE_PUBLIC_KEYS takes
//   dravin-release sign --key SECRET_FILE --version V FILE
//       appends the signature trailer for version V to FILE in place
//   dravin-release verify --keys HEX[,HEX…] FILE
//       prints the signed version when one of the keys verifies FILE
// Exit codes: 0 done, 1 refused or failed (the reason on stderr), 2 usage.

#include "platform/linux/core/release_trailer.h"
#include "platform/linux/core/signed_release.h"
#include "release/release_key_file.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace dravin;

constexpr const char* usage =
    "usage: dravin-release keygen SECRET_FILE\n"
    "       dravin-release sign --key SECRET_FILE --version VERSION FILE\n"
    "       dravin-release verify --keys HEX[,HEX...] FILE\n";

// Returns the exit code 1 so that a caller can end with `return refuse(...)`. The reason goes to
// stderr, which leaves stdout to the public key or version that a script may capture.
int refuse(const std::string& subject, const std::string& reason)
{
    std::fprintf(stderr, "dravin-release: %s: %s\n", subject.c_str(), reason.c_str());
    return 1;
}

// "--name value" pairs in any order, then exactly one operand.
struct Arguments {
    std::map<std::string, std::string> options;
    std::string operand;
};

// Scans argv from `first`. A known name takes the next word as its value, whatever that word looks
// like. A repeated name, a name without a value, a second operand or an unknown word starting with
// '-' yields nullopt. For `sign --key k --version 1.2 app`, index 2 takes `k`, index 4 takes
// `1.2`, and `app` at index 6 becomes the operand.
std::optional<Arguments> read_arguments(int argc, char** argv, int first, const std::vector<std::string>& names)
{
    Arguments arguments;
    bool have_operand = false;
    for (int i = first; i < argc; ++i) {
        std::string word = argv[i];
        bool known = std::find(names.begin(), names.end(), word) != names.end();
        if (known && i + 1 < argc && !arguments.options.contains(word)) {
            arguments.options[word] = argv[++i];
        } else if (!known && !have_operand && (word.empty() || word[0] != '-')) {
            arguments.operand = word;
            have_operand = true;
        } else {
            return std::nullopt;
        }
    }
    // Options holds known names without repeats, so equal counts mean that every name was given.
    // sign() and verify() rely on this when they call `at()`.
    if (!have_operand || arguments.options.size() != names.size())
        return std::nullopt;
    return arguments;
}

int keygen(const std::string& secret_file)
{
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    ReleaseSecretKey secret_key{};
    crypto_sign_keypair(public_key.data(), secret_key.data());
    auto written = write_secret_key_file(secret_file, secret_key);
    // Wiped before the result is looked at, so the secret leaves memory whether or not the file
    // was written.
    sodium_memzero(secret_key.data(), secret_key.size());
    if (!written)
        return refuse(secret_file, written.error_text());
    // Two digits per byte and the terminating NUL: 2 * 32 + 1 = 65 characters.
    char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
    sodium_bin2hex(hex, sizeof hex, public_key.data(), public_key.size());
    std::printf("%s\n", hex);
    // stdout may be buffered, so a full disk or closed pipe can show up only at the flush; the
    // exit code then reports it.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Reads the whole file into the signature, then appends the trailer where the read ended.
Result<void> append_signature(int fd, const ReleaseSecretKey& key, const std::string& version)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return fail(os_error_text(errno));
    // The reads and writes below use offsets and trust st_size, which needs a regular file. sign()
    // can open other kinds, and they are turned away here.
    if (!S_ISREG(info.st_mode))
        return fail("not a regular file");
    auto size = static_cast<std::uint64_t>(info.st_size);
    // Encoded with a blank signature just to learn the trailer's length, so that the limit is
    // tested before the file is read or changed.
    std::string trailer_probe = encode_release_trailer(version, ReleaseSignature{});
    if (size == 0)
        return fail("the file is empty");
    // The limit covers the file with its trailer, so a file that already fills it alone is
    // refused.
    if (size + trailer_probe.size() > max_release_size)
        return fail("a signed release may hold at most 1 GiB");

    crypto_sign_state state;
    begin_release_message(state, version);
    std::vector<unsigned char> buffer(1 << 20);
    std::uint64_t done = 0;
    // Feeds the file to the signer in blocks of up to 1 MiB, so memory use does not grow with the
    // file. A short read is fine because `done` advances by what arrived: with full reads, 2.5 MiB
    // takes three rounds, at offsets 0, 1 MiB and 2 MiB.
    while (done < size) {
        ssize_t got = ::pread(fd, buffer.data(), std::min<std::uint64_t>(buffer.size(), size - done),
                              static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(os_error_text(errno));
        // End of file before `size` means the file was truncated meanwhile. Going on would loop
        // forever, as `done` would no longer advance.
        if (got == 0)
            return fail("the file shrank while it was read");
        crypto_sign_update(&state, buffer.data(), static_cast<std::size_t>(got));
        done += static_cast<std::uint64_t>(got);
    }
    ReleaseSignature signature{};
    crypto_sign_final_create(&state, signature.data(), nullptr, key.data());
    std::string trailer = encode_release_trailer(version, signature);
    std::size_t put_total = 0;
    while (put_total < trailer.size()) {
        // The trailer starts at `size`, directly behind the last signed byte. After a partial
        // write the next round continues at `size + put_total`.
        ssize_t put = ::pwrite(fd, trailer.data() + put_total, trailer.size() - put_total,
                               static_cast<off_t>(size + put_total));
        if (put < 0 && errno == EINTR)
            continue;
        // A write of zero bytes sets no errno, so EIO stands in for the reason.
        if (put <= 0)
            return fail(os_error_text(put < 0 ? errno : EIO));
        put_total += static_cast<std::size_t>(put);
    }
    // A length other than content plus trailer shows that something else grew or cut the file
    // during signing. `size` was copied out earlier, so `info` can be reused.
    if (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) != size + trailer.size())
        return fail("the file changed while it was signed");
    // Success is reported after the system has accepted the data as stored, not while it may still
    // sit in the cache.
    if (::fsync(fd) != 0)
        return fail(os_error_text(errno));
    return {};
}

int sign(const Arguments& arguments)
{
    const std::string& version = arguments.options.at("--version");
    // Tested before the key file is opened, so a bad version costs no handling of the secret.
    if (!is_release_version(version))
        return refuse(version, "a version is 1 to 64 printable ASCII characters without spaces");
    auto key = read_secret_key_file(arguments.options.at("--key"));
    if (!key)
        return refuse(arguments.options.at("--key"), key.error_text());
    // One descriptor serves both reading and appending. O_NOFOLLOW refuses a symbolic link as the
    // last path component; O_NONBLOCK and O_NOCTTY keep a device from stalling the open or
    // becoming the controlling terminal.
    int fd = ::open(arguments.operand.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        sodium_memzero(key->data(), key->size());
        return refuse(arguments.operand, os_error_text(errno));
    }
    auto signed_file = append_signature(fd, *key, version);
    // The key is needed no longer, so it is erased before either outcome is handled.
    sodium_memzero(key->data(), key->size());
    // close() runs in both cases, but its error is reported only when signing succeeded; otherwise
    // the earlier failure is the one to show.
    if (::close(fd) != 0 && signed_file)
        return refuse(arguments.operand, os_error_text(errno));
    if (!signed_file)
        return refuse(arguments.operand, signed_file.error_text());
    return 0;
}

int verify(const Arguments& arguments)
{
    // The key list is parsed first, so a malformed `--keys` is reported under that option's name
    // and not blamed on the file.
    auto keys = parse_release_public_keys(arguments.options.at("--keys"));
    if (!keys)
        return refuse("--keys", keys.error_text());
    auto release = check_signed_release(arguments.operand, *keys);
    if (!release)
        return refuse(arguments.operand, release.error_text());
    std::printf("%s\n", (*release)->version().c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // Must precede every other libsodium call. It returns 1 when the library is already
    // initialised, so only a negative value is a failure.
    if (sodium_init() < 0)
        return refuse("libsodium", "cannot start");
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "keygen" && argc == 3)
        return keygen(argv[2]);
    if (command == "sign") {
        // When the arguments do not parse, control falls through to the usage text and exit code
        // 2, as it does for an unknown or absent command.
        if (auto arguments = read_arguments(argc, argv, 2, {"--key", "--version"}))
            return sign(*arguments);
    }
    if (command == "verify") {
        if (auto arguments = read_arguments(argc, argv, 2, {"--keys"}))
            return verify(*arguments);
    }
    std::fputs(usage, stderr);
    return 2;
}
