#pragma once
// The check that a downloaded release of Dravin comes from its vendor, and the start of a
// checked release. What is started is exactly what was checked: the check keeps the checked
// bytes, and the launcher runs or copies from them, never from the downloaded file again.

#include "common/result.h"

#include <filesystem>
#include <memory>

namespace dravin {

// The refusal for every file that is not signed by the vendor.
inline constexpr const char* unsigned_release_text =
    "Обновление отклонено: файл не подписан разработчиком Dravin.";

// The checked bytes of a release, without its signature. Only the launcher of the same
// platform can use it.
class VerifiedRelease {
public:
    virtual ~VerifiedRelease() = default;
};

class UpdateTrust {
public:
    virtual ~UpdateTrust() = default;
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
    virtual Result<std::filesystem::path> current_executable() = 0;
    // Writes the checked bytes and the replace script into `private_dir` (the user's own folder).
    virtual Result<ReplacePlan> prepare_replacement(VerifiedRelease& release, const std::filesystem::path& private_dir) = 0;
    // Starts the script detached, with the two paths as its only arguments.
    virtual Result<void> start_replacement(const ReplacePlan& plan, const std::filesystem::path& current_exe) = 0;
};

}  // namespace dravin
