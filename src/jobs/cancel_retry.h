#pragma once
// The two commands of a job card: cancel a queued or running job, and queue a failed job
// again under the same id. Run as tasks on the runtime's executor.

#include "common/result.h"
#include "jobs/ipa_download.h"
#include "shell/app_state.h"
#include "shell/command_table.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace dravin {

// Marks the job cancelled at once and raises its flag; the executor and the tool runner do
// the stopping. The id is trimmed.
boost::asio::awaitable<Result<Nothing>> cancel_install_job(Services& services, AppState& state, std::string job_id);

// Queues a failed job again with its stored parameters; the id is taken as received.
// Two retries of one job at the same time queue it once: the other is refused.
boost::asio::awaitable<Result<std::string>> retry_install_job(Services& services, AppState& state,
                                                              std::string job_id);

inline constexpr const char* no_job_id_text = "Не указана задача установки";
inline constexpr const char* job_not_found_text = "Задача не найдена";
inline constexpr const char* cannot_cancel_text = "Эту задачу уже нельзя отменить";
inline constexpr const char* only_failed_retry_text = "Повторить можно только задачу с ошибкой";
inline constexpr const char* no_retry_params_text = "Для этой задачи не сохранены параметры повтора";
inline constexpr const char* source_ipa_gone_prefix = "Исходный IPA больше не найден: ";
inline constexpr const char* retried_message = "Задача запущена повторно";

}  // namespace dravin
