#pragma once
// How the stand-in ideviceinstaller fails to copy an IPA to the iPhone, as each release
// prints it. The copy goes to "PublicStaging/<bundle id>" over AFC; when it fails, 1.1.1
// (Debian 12) leaves the install without a word more and exits 0, 1.2.0 prints "FAILED"
// and exits 1. Neither prints "Install: Complete".

#include <cerrno>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace dravin::testing::device_installer {

inline void write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        auto written = ::write(fd, text.data(), text.size());
        if (written <= 0) {
            if (written < 0 && errno == EINTR)
                continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// `how`: "open" (the staging file cannot be opened), "write" (an AFC write error) or
// "short" (fewer bytes written than read). The IPA is the last argument in both dialects.
// Answers the exit code.
inline int fail_copy(std::string_view how, const std::vector<std::string>& args, const std::string& bundle_id,
                     std::string_view release)
{
    const std::string ipa = args.empty() ? std::string() : args.back();
    write_all(1, "Copying '" + ipa + "' to device... ");
    if (how == "write")
        write_all(2, "AFC Write error: 10\n");
    else if (how == "short")
        write_all(2, "Error: wrote only 0 of 1048576\n");
    else
        write_all(2, "afc_file_open on 'PublicStaging/" + bundle_id + "' failed!\n");
    if (release == "1.1.1")
        return 0;
    write_all(1, "FAILED\n");
    return 1;
}

}  // namespace dravin::testing::device_installer
