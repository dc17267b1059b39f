#pragma once
// Starts a checked release on Linux. The installer runs straight from the sealed memory file
// that was checked; the replace road copies those bytes into the user's private update folder
// and hands the copy to a small sh script that waits for the program to end, renames the copy
// over the executable (a running executable cannot be overwritten in place), starts it and
// removes the copy. Started processes are detached: their own session, no death signal, stdio
// on /dev/null.

#include "platform/update_trust.h"

#include <string>
#include <unistd.h>

namespace dravin {

inline constexpr const char* replace_script_name = "dravin_ota_update.sh";
inline constexpr const char* replacement_file_name = "dravin-update.new";

// The replace script. Arguments: the running executable, the checked copy, the pid to wait
// for. Waits up to 60 s for that process to end, then makes up to 60 tries, 1 s apart.
std::string replace_script_text();

// The path `exe_link` (/proc/self/exe, /proc/PID/exe) names, without the " (deleted)" the
// kernel adds once the file has been removed or replaced.
Result<std::filesystem::path> running_executable_path(const std::filesystem::path& exe_link);

class LinuxUpdateLauncher final : public UpdateLauncher {
public:
    // `waited_process` is the process whose end the replace script waits for: this one.
    explicit LinuxUpdateLauncher(int waited_process = ::getpid()) : waited_process_(waited_process) {}
    Result<void> start_installer(VerifiedRelease& release, const std::filesystem::path& working_dir) override;
    Result<std::filesystem::path> current_executable() override;
    Result<void> check_replaceable(const std::filesystem::path& current_exe) override;
    Result<ReplacePlan> prepare_replacement(VerifiedRelease& release, const std::filesystem::path& private_dir) override;
    Result<void> start_replacement(const ReplacePlan& plan, const std::filesystem::path& current_exe) override;

private:
    int waited_process_;
};

}  // namespace dravin
