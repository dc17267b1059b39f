#pragma once
// The check that a downloaded release of Dravin comes from its vendor, and the start of a
// checked release. What is started is exactly what was checked: the check keeps the checked
// bytes, and the launcher runs or copies from them, never from the downloaded file again.

#include "common/result.h"

#include <filesystem>
#include <memory>
#include <string>

namespace dravin {

// The refusal for every file that is not signed by the vendor.
inline constexpr const char* unsigned_release_text =
    "Обновление отклонено: файл не подписан разработчиком Dravin.";

// The checked bytes of a release, without its signature. Only the launcher of the same
// platform can use it.
class VerifiedRelease {
public:
    virtual ~VerifiedRelease() = default;
    // The version the vendor signed the release for.
    virtual const std::string& version() const = 0;
};

class UpdateTrust {
public:
    virtual ~UpdateTrust() = default;
    // False when the build trusts no vendor key, so every release would be refused: nothing
    // is worth downloading.
    virtual bool has_vendor_keys() const = 0;
    // Answers the checked release, or the refusal to show when the file is not signed by the
    // vendor or cannot be read. Blocking; call it from the blocking pool.
    virtual Result<std::unique_ptr<VerifiedRelease>> verify(const std::filesystem::path& file) = 0;
};

// Where the replace road put its two files.
struct ReplacePlan {
    std::filesystem::path script;
    std::filesystem::path new_executable;
};

// Every failure text is the system's own; the caller words it. Blocking; any thread.
class UpdateLauncher {
public:
    virtual ~UpdateLauncher() = default;
    // Starts the release's own installer with "--silent" in `working_dir`, detached.
    virtual Result<void> start_installer(VerifiedRelease& release, const std::filesystem::path& working_dir) = 0;
    // The running executable's path, also after a newer file took its name.
    virtual Result<std::filesystem::path> current_executable() = 0;
    // Whether the folder of `current_exe` can take the new file, asked before the program
    // ends for a replacement that would fail unseen.
    virtual Result<void> check_replaceable(const std::filesystem::path& current_exe) = 0;
    // Writes the checked bytes and the replace script into `private_dir` (the user's own folder).
    virtual Result<ReplacePlan> prepare_replacement(VerifiedRelease& release, const std::filesystem::path& private_dir) = 0;
    // Starts the script detached, with the two paths and the running program's process id as
    // its only arguments; it waits for the program to end before it replaces it.
    virtual Result<void> start_replacement(const ReplacePlan& plan, const std::filesystem::path& current_exe) = 0;
};

}  // namespace dravin
