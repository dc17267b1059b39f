#pragma once
// Whole-file writes that a crash or a concurrent reader never sees half done, and one
// process-wide lock per file for load→change→save cycles.

#include "common/result.h"

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <span>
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

// Whether `name` is a temporary file that write_file_atomically left behind when it was
// interrupted: its own form, or the form of earlier releases ("<name>.<16 hex>.tmp") for a
// name in `own_files`.
bool is_interrupted_write(std::string_view name, std::span<const std::string_view> own_files = {});

// Removes such files from `folder` (not below it); links and folders of those names stay.
// Call it only while no write to the folder can be under way (at start). Failures are passed
// over.
void remove_interrupted_writes(const std::filesystem::path& folder, std::span<const std::string_view> own_files = {});

// Keeps a file that its reader refused out of the way of the save that replaces it, so what
// it still holds is not lost: renamed to "<path>.corrupt", or "<path>.corrupt.1", .2, … when
// earlier ones were kept, never over one of them. Call it under the file's cycle lock. A
// file already gone is no failure; other failures are the system's text.
Result<void> keep_refused_file_aside(const std::filesystem::path& path);

// The most read_whole_file takes. The largest files read whole, cache.json with its full
// history and the vendor's catalogue, stay in the low mebibytes.
inline constexpr std::size_t whole_file_cap = std::size_t{64} << 20;

// Reads a whole regular file of at most whole_file_cap bytes; the failure text is the
// system's, or says what stands in the file's place (a named pipe, a device) or that it is
// too large. Never waits on a pipe.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The lock that every load→change→save cycle of `path` holds. The same path (made
// absolute and normal) always gives the same mutex.
std::mutex& file_cycle_lock(const std::filesystem::path& path);

}  // namespace dravin
