/*
 * Judges a tool's path by the owner and mode bits that stat reports after following links; a path
 * that cannot be read fails.
 */
#include "tools/tool_files.h"

#include <sys/stat.h>
#include <unistd.h>

namespace dravin {
namespace {

bool owned_and_closed_to_others(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    bool owner_ok = info.st_uid == ::geteuid() || info.st_uid == 0;
    return owner_ok && (info.st_mode & S_IWOTH) == 0;
}

}  // namespace

bool is_trusted_tool_location(const std::filesystem::path& candidate)
{
    auto folder = candidate.parent_path();
    // A bare name such as "ipatool" has an empty parent, on which stat would fail.
    if (folder.empty())
        folder = ".";
    if (!owned_and_closed_to_others(candidate) || !owned_and_closed_to_others(folder))
        return false;
    // A link is only as safe as the folder its target lies in.
    std::error_code error;
    auto target = std::filesystem::canonical(candidate, error);
    return !error && owned_and_closed_to_others(target.parent_path());
}

bool is_executable_file(const std::filesystem::path& path)
{
    struct stat info {};
    // The regular-file test is needed because access with X_OK also succeeds for a folder that may
    // be searched.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace dravin
