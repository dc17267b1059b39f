#pragma once
// Whole-file writes that a crash or a concurrent reader never sees half done, and one
// process-wide lock per file for load→change→save cycles.

#include "common/result.h"

#include <filesystem>
#include <mutex>
#include <string_view>

namespace dravin {

enum class FilePrivacy {
    Normal,   // 0644
    Private,  // 0600: the file holds something only its user may read
};

// Writes to a temporary file in the same folder, flushes it to disk, then renames it
// over `path`. On failure the old file is untouched and the temporary is removed.
// The failure text is the system's ("… (os error N)").
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   FilePrivacy privacy = FilePrivacy::Normal);

// Reads a whole file; the failure text is the system's.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The lock that every load→change→save cycle of `path` holds. The same path (made
// absolute and normal) always gives the same mutex.
std::mutex& file_cycle_lock(const std::filesystem::path& path);

}  // namespace dravin
