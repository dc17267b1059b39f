#pragma once
// install_downloaded_update: checks that a downloaded release is the vendor's, starts it (its
// own installer, or the replace script), then ends the program with code 0 after 400 ms.

#include "common/result.h"
#include "shell/app_state.h"
#include "shell/command_table.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string>

namespace dravin {

// A file whose stem (the name without its last extension), ASCII-lower-cased, holds "setup"
// is the release's installer; any other file replaces the running executable.
bool is_installer_file(const std::filesystem::path& path);

// Answers only on a failure: after a start the program ends.
boost::asio::awaitable<Result<Nothing>> install_downloaded_update(Services& services, AppState& state,
                                                                  std::string path);

inline constexpr const char* update_file_missing_text = "Файл обновления не найден";
inline constexpr const char* installer_start_failed_text = "Не удалось запустить установщик: {}";
inline constexpr const char* replacement_start_failed_text = "Не удалось запустить обновление: {}";
// A release signed for a version no newer than the running one: an older release with a known
// flaw must not come back through a signature it once got.
inline constexpr const char* release_not_newer_text = "Обновление отклонено: версия {} не новее установленной {}.";

}  // namespace dravin
