#pragma once
// Obtains the IPA of a catalogue application through the App Store client for an install
// or export job: purchase, reuse of a complete IPA already downloaded, or the download with
// progress from the client's output and the ticker, then the file the client wrote, whose
// origin (the current version or a picked one) is recorded for later reuse. What the
// client leaves of a download that did not finish (its ".ipa.tmp", an ".ipa" without its
// licence) is removed before each download and after each one that did not succeed.

#include "common/result.h"
#include "jobs/downloads_folder.h"
#include "shell/app_state.h"
#include "shell/command_inputs.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string>

namespace dravin {

inline constexpr const char* install_cancelled_text = "Установка отменена";
inline constexpr const char* missing_bundle_id_text = "В каталоге отсутствует bundle_id";

// The path of the IPA (inside the downloads folder), or the job's failure text; a cancel
// while the client runs answers "Загрузка отменена" unchanged, every other cancel
// "Установка отменена". Progress goes to the job between `start_percent` and
// `end_percent`. The caller holds session_lock; run from a coroutine on the runtime.
boost::asio::awaitable<Result<std::filesystem::path>> download_ipa(Services& services, AppState& state,
                                                                   std::string job_id, CatalogInstallInput input,
                                                                   double start_percent, double end_percent);

}  // namespace dravin
