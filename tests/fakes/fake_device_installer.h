#pragma once
// How the stand-in ideviceinstaller fails an install, as each release prints it. The copy
// goes to "PublicStaging/<bundle id>" over AFC; when it fails, 1.1.1 (Debian 12) leaves the
// install without a word more and exits 0, 1.2.0 prints "FAILED" and exits 1. When the
// iPhone refuses the copied app, both print its named error on standard error; 1.1.1 exits 0,
// 1.2.0 exits 128. Neither prints "Install: Complete".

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

// The install steps the iPhone reports, in order, each drawn after "\r" and ended by a line
// feed when the next one starts.
inline constexpr std::string_view install_steps[] = {
    "CreatingStagingDirectory (5%)", "ExtractingPackage (15%)",       "InspectingPackage (20%)",
    "TakingInstallLock (20%)",       "PreflightingApplication (30%)", "VerifyingApplication (40%)",
};

// The iPhone refuses the app after the step that starts with `at`: `Got error "<name>" with
// code <code>: <description>`, or without code and description when `description` is empty.
inline int refuse_install(const std::vector<std::string>& args, const std::string& bundle_id, std::string_view name,
                          std::string_view code, std::string_view description, std::string_view at,
                          std::string_view release)
{
    const std::string ipa = args.empty() ? std::string() : args.back();
    write_all(1, "Copying '" + ipa + "' to device... DONE.\n");
    write_all(1, "Installing '" + bundle_id + "'\n");
    bool first = true;
    for (std::string_view step : install_steps) {
        write_all(1, std::string(first ? "" : "\n") + "\rInstall: " + std::string(step));
        first = false;
        if (step.starts_with(at))
            break;
    }
    std::string error = "ERROR: Install failed. Got error \"" + std::string(name) + "\"";
    if (description.empty())
        error += ".\n";
    else
        error += " with code " + std::string(code) + ": " + std::string(description) + "\n";
    write_all(2, error);
    return release == "1.1.1" ? 0 : 128;
}

}  // namespace dravin::testing::device_installer
