#pragma once
// The data-folder lock as both programs take it at start, before anything of theirs can write
// the folder.

#include "platform/environment.h"
#include "platform/linux/core/data_folder_lock.h"

#include <optional>
#include <string_view>

namespace dravin {

// Makes the data folder when it is missing and locks it. None when the program must stop
// (another program holds the folder, or the lock file cannot be used): the reason is then on
// standard error, one line starting with `program`, and nothing in the folder was changed.
// Running without the lock (a file system that keeps none, no data folder at all) is said
// once on standard error too.
std::optional<DataFolderLock> guard_data_folder(Environment& environment, std::string_view program);

}  // namespace dravin
