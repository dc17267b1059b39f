#pragma once
// The exports folder and the copies an export job puts there under a name a person can
// read: the application's title and version.

#include "common/result.h"
#include "shell/services.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace dravin {

inline constexpr const char* no_file_manager_text = "Не удалось открыть папку: файловый менеджер недоступен";
inline constexpr const char* exports_dir_not_absolute_text =
    "Папка экспорта IPA в настройках должна быть полным путём к папке. Исправьте её на странице «Настройки».";

// The trimmed `exports_dir` setting, else the default exports folder; a relative setting is
// refused. Creates nothing. Blocking (reads settings.json).
Result<std::filesystem::path> resolve_exports_dir(Services& services);
// The body of get_exports_dir: the folder as text.
Result<std::string> get_exports_dir(Services& services);
// Creates the folder and hands it to the file manager without waiting for its window. When
// nothing takes it, the text names the system's reason and the folder, to be opened by hand.
Result<void> open_exports_dir(Services& services);

// The nine characters no file name may hold and every control character become "_".
std::string sanitize_file_name(std::string_view text);
// Sanitized, trimmed of white space and then of dots; "export" when nothing is left.
std::string export_file_stem(std::string_view text);
// "{title}_{version}.ipa", or "{title}.ipa" when the version's stem is "export".
std::string export_file_name(std::string_view title, std::string_view version);

// How the copy writes one chunk; ::write unless a test stands in for a full disk.
using WriteChunk = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

// Copies `source` to a temporary file beside `destination` and renames it over the
// destination once all of it is written and flushed. A failed copy leaves nothing behind.
// Fails with "Не удалось скопировать IPA: {}" and the system's text.
Result<void> copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& destination,
                                 const WriteChunk& write_chunk = {});

// Copies the IPA into the exports folder under its readable name; a name that is taken
// gets the current Unix seconds. Answers the copy's path. Blocking.
Result<std::filesystem::path> copy_ipa_to_exports(Services& services, const std::filesystem::path& source,
                                                  std::string_view title, std::string_view version,
                                                  const WriteChunk& write_chunk = {});

}  // namespace dravin
