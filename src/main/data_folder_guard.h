#pragma once
// The data-folder lock as both programs take it at start, before anything of theirs can write
// the folder.

#include "platform/environment.h"
#include "platform/linux/core/data_folder_lock.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace dravin {

// How long a desktop start waits for a program that is ending to let go of the folder.
inline constexpr std::chrono::milliseconds ending_program_wait{10000};

// Makes the data folder when it is missing and locks it. None when the program must stop
// (another program holds the folder, or the lock file cannot be used): the reason is then on
// standard error, one line starting with `program`, and nothing in the folder was changed.
// Running without the lock (a file system that keeps none, no data folder at all) is said
// once on standard error too. A folder in use is tried again for up to `wait`, so that a
// start finds the folder of a program that is ending free.
std::optional<DataFolderLock> guard_data_folder(Environment& environment, std::string_view program,
                                                std::chrono::milliseconds wait = {});

}  // namespace dravin
