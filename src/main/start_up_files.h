#pragma once
// What a run that was killed may have left in the files, put right once at start, before any
// command or background task can write them.

#include "shell/services.h"

namespace dravin {

// Removes the temporary files of interrupted writes from the application data folder, the
// accounts folder and each account's copy, and the App Store client's folder; then settles
// the client's folder on the active Apple ID (client_folder_owner.h). Blocking; call it before
// the dispatcher takes a command and before the background tasks start.
void tidy_files_at_start(const Services& services);

}  // namespace dravin
