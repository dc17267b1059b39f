#pragma once
// The four commands that turn a request of the page into a queued job. Each checks its
// argument, queues the job and answers its id without waiting for it to run. Run as tasks
// on the runtime's executor.

#include "common/result.h"
#include "jobs/ipa_download.h"
#include "shell/app_state.h"
#include "shell/command_inputs.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace dravin {

boost::asio::awaitable<Result<std::string>> enqueue_catalog_install(Services& services, AppState& state,
                                                                    CatalogInstallInput input);
boost::asio::awaitable<Result<std::string>> enqueue_catalog_export(Services& services, AppState& state,
                                                                   CatalogInstallInput input);
boost::asio::awaitable<Result<std::string>> enqueue_local_install(Services& services, AppState& state,
                                                                  std::string path);
boost::asio::awaitable<Result<std::string>> enqueue_open_exports_folder(Services& services, AppState& state);

// The last component of a path, "\" and "/" both separating, separators at the end ignored.
std::string_view path_file_name(std::string_view path);
// The text after the last dot of a file name; none for a name whose only dot leads, and for "..".
std::optional<std::string_view> file_name_extension(std::string_view file_name);

inline constexpr const char* install_queue_stopped_text = "Очередь установок остановлена";
inline constexpr const char* export_queue_stopped_text = "Очередь загрузок остановлена";
inline constexpr const char* queue_stopped_text = "Очередь остановлена";
inline constexpr const char* not_ipa_extension_text = "Выберите файл с расширением .ipa";
inline constexpr const char* ipa_missing_text = "Выбранный IPA не существует";
inline constexpr const char* queued_message = "Добавлено в очередь";
inline constexpr const char* export_queued_message = "Добавлено в очередь загрузки";
inline constexpr const char* export_subtitle = "Экспорт IPA";
inline constexpr const char* open_exports_title = "Открыть папку Dravin";

}  // namespace dravin
