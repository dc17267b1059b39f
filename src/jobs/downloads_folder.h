#pragma once
// The IPA cache folder: where the App Store client saves, and what the cache commands list.

#include "common/result.h"
#include "shell/app_settings.h"

#include <filesystem>

namespace dravin {

inline constexpr const char* downloads_dir_not_absolute_text =
    "Папка загрузок IPA в настройках должна быть полным путём к папке. Исправьте её на странице «Настройки».";

// `downloads_dir` as stored. A blank or relative setting is refused: it would name whatever
// the current folder happens to be.
Result<std::filesystem::path> downloads_folder(const AppSettings& settings);

}  // namespace dravin
