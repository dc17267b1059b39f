#pragma once
// Starts a checked release on Linux. The installer runs straight from the sealed memory file
// that was checked; the replace road copies those bytes into the user's private update folder
// and hands the copy to a small sh script that renames it over the running executable (a
// running executable cannot be overwritten in place), starts it and removes the copy.
// Started processes are detached: their own session, no death signal, stdio on /dev/null.

#include "platform/update_trust.h"

#include <string>

namespace dravin {

inline constexpr const char* replace_script_name = "dravin_ota_update.sh";
inline constexpr const char* replacement_file_name = "dravin-update.new";

// The replace script: waits 2 s, then makes up to 60 tries, 1 s apart.
std::string replace_script_text();

class LinuxUpdateLauncher final : public UpdateLauncher {
public:
    Result<void> start_installer(VerifiedRelease& release, const std::filesystem::path& working_dir) override;
    Result<std::filesystem::path> current_executable() override;
    Result<ReplacePlan> prepare_replacement(VerifiedRelease& release, const std::filesystem::path& private_dir) override;
    Result<void> start_replacement(const ReplacePlan& plan, const std::filesystem::path& current_exe) override;
};

}  // namespace dravin
