#pragma once
// The IPA cache commands over the downloads folder: list with metadata, total size, delete
// one file, clear. Only regular files directly in the folder count, a link to a file among
// them (read through the link); a deletion removes the entry itself, so a link's target and
// anything below the folder stay untouched.

#include "common/result.h"
#include "shell/command_inputs.h"
#include "shell/records.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dravin {

inline constexpr const char* bad_ipa_name_text = "Некорректное имя IPA-файла";

// delete_cached_ipa for a name that is no regular file in the folder.
inline std::string not_in_cache_text(std::string_view filename)
{
    return "В кэше нет файла «" + std::string(filename) + "»";
}

// A regular file (links followed) whose name, ASCII letters lower-cased, ends with ".ipa"
// or ".ipa.tmp": what the size counts and clear_cache removes.
bool is_ipa_file(const std::filesystem::directory_entry& entry);
// The sizes of the listing's entries that pass is_ipa_file; an unreadable size adds 0.
std::uint64_t folder_size_bytes(const std::vector<std::filesystem::directory_entry>& listing);
// A bare file name ending with ".ipa": no folder part, no "." or "..", no NUL, control
// character, backslash or drive prefix.
bool is_bare_ipa_name(std::string_view name);

// Every IPA file of the folder with its metadata, newest first; compatibility with the
// connected iPhone where both versions are known. Runs the archive reading on the blocking
// pool.
boost::asio::awaitable<Result<std::vector<CachedIpa>>> list_cached_ipas(Services& services);

// The synchronous commands: short blocking file work on the calling thread. A folder that is
// not there lists as empty and sizes as 0, but clear_cache and delete_cached_ipa answer
// "Папка кэша IPA не найдена: …", and a deletion of a file that is not there answers
// not_in_cache_text: only a removal that happened is answered as done.
Result<std::uint64_t> get_cache_size(Services& services);
Result<void> clear_cache(Services& services);
Result<void> delete_cached_ipa(Services& services, const CachedIpaInput& input);

}  // namespace dravin
