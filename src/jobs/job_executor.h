#pragma once
// The one task that runs jobs: it takes requests from the job channel in order and runs each
// to its end (device check, Apple ID session, download, install or export copy, local
// install, opening the exports folder), then does the job's final bookkeeping.

#include "common/result.h"
#include "shell/app_state.h"
#include "shell/records.h"
#include "shell/services.h"
#include "tools/account_session.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace dravin {

template <class Value>
using StepTask = boost::asio::awaitable<Value>;

// The outside operations a run is made of. The real ones reach the tools and files; tests
// put in their own.
struct JobSteps {
    std::function<StepTask<Result<DeviceInfo>>()> find_connected_device;
    std::function<StepTask<std::optional<std::string>>()> active_account_email;
    std::function<StepTask<std::optional<std::string>>()> cached_active_account_email;
    std::function<StepTask<std::optional<std::string>>()> selected_device_udid;
    // Called with session_lock held.
    std::function<StepTask<Result<std::string>>()> ensure_session_matches_account;
    // Answers the path of the IPA.
    std::function<StepTask<Result<std::string>>(std::string job_id, CatalogInstallInput input, double start_percent,
                                                double end_percent)>
        download_ipa;
    std::function<StepTask<Result<void>>(std::string job_id, std::string ipa_path, double start_percent,
                                         double end_percent)>
        install_ipa_on_device;
    // Answers the path of the export copy.
    std::function<StepTask<Result<std::string>>(std::string ipa_path, std::string title, std::string version)>
        copy_ipa_to_exports;
    std::function<StepTask<Result<void>>()> open_exports_dir;
    // With the active account the run ended with; takes session_lock itself.
    std::function<StepTask<void>(std::optional<std::string> job_account)> discard_active_session;
};

// The steps of the program, through the tools and the IPA download.
JobSteps real_job_steps(Services& services, AppState& state);

// Runs until the channel is closed. Never fails.
boost::asio::awaitable<void> run_job_executor(Services& services, AppState& state,
                                              std::shared_ptr<JobChannel> receiver, JobSteps steps);

// One request, from its first cancel test to its final event and bookkeeping.
boost::asio::awaitable<void> run_job(Services& services, AppState& state, const JobSteps& steps, JobRequest request);

// Only these texts, whole, make a run end cancelled.
bool is_cancel_text(const std::string& text);

inline constexpr const char* download_cancelled_text = "Загрузка отменена";
inline constexpr const char* open_folder_cancelled_text = "Открытие папки отменено";
inline constexpr const char* install_failed_message = "Установка не выполнена";
inline constexpr const char* download_failed_message = "Загрузка не выполнена";

}  // namespace dravin
