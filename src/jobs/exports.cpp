#include "jobs/exports.h"

#include "common/unicode_text.h"
#include "platform/clock.h"
#include "platform/folder_opener.h"
#include "shell/app_data_folder.h"
#include "shell/settings_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace dravin {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t copy_chunk_bytes = 1024 * 1024;

std::string copy_failure(int error_number) { return "Не удалось скопировать IPA: " + os_error_text(error_number); }

std::string trim_dots(std::string text)
{
    auto first = text.find_first_not_of('.');
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of('.');
    return text.substr(first, last - first + 1);
}

// "." + the start of the name + "." + six random characters, no longer than the name
// itself (a name that fits the folder's limit must not fail for its temporary), cut on a
// character boundary. Names shorter than eight bytes get ".XXXXXX".
std::string temporary_name(const std::string& name)
{
    constexpr std::string_view random_part = "XXXXXX";
    std::size_t keep = name.size() > random_part.size() + 2 ? name.size() - random_part.size() - 2 : 0;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    if (keep == 0)
        return "." + std::string(random_part);
    return "." + name.substr(0, keep) + "." + std::string(random_part);
}

// Writes the whole buffer; answers 0 or the errno of the failed write.
int write_all(int fd, const char* data, std::size_t size, const WriteChunk& write_chunk)
{
    while (size > 0) {
        ssize_t written = write_chunk ? write_chunk(fd, data, size) : ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// Copies the open source into the open target; answers 0 or the errno that stopped it.
int copy_contents(int source, int target, const WriteChunk& write_chunk)
{
    std::vector<char> buffer(copy_chunk_bytes);
    for (;;) {
        ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            break;
        if (int error = write_all(target, buffer.data(), static_cast<std::size_t>(got), write_chunk))
            return error;
    }
    if (::fsync(target) != 0)
        return errno;
    return 0;
}

}  // namespace

Result<fs::path> resolve_exports_dir(Services& services)
{
    auto settings = load_settings_without_key(services);
    if (!settings)
        return settings.error();
    std::string trimmed = trim_unicode(settings->exports_dir);
    if (!trimmed.empty()) {
        // A relative folder would name whatever the current folder happens to be.
        if (!fs::path(trimmed).is_absolute())
            return fail(exports_dir_not_absolute_text);
        return fs::path(trimmed);
    }
    auto fallback = default_exports_dir(services);
    if (!fallback)
        return fallback.error();
    return fs::path(*fallback);
}

Result<std::string> get_exports_dir(Services& services)
{
    auto folder = resolve_exports_dir(services);
    if (!folder)
        return folder.error();
    return path_text(*folder);
}

Result<void> open_exports_dir(Services& services)
{
    auto folder = resolve_exports_dir(services);
    if (!folder)
        return folder.error();
    if (auto created = create_folders(*folder); !created)
        return created;
    if (!services.folder_opener)
        return fail(no_file_manager_text);
    auto opened = services.folder_opener->open_folder(*folder);
    if (!opened)
        return fail("Не удалось открыть папку Dravin (" + opened.error_text() + "). Откройте её вручную: " +
                    path_text(*folder));
    return opened;
}

std::string sanitize_file_name(std::string_view text)
{
    const std::string valid = lossy_utf8(text);
    std::string clean;
    clean.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(valid[i]);
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(valid[i + 1]) >= 0x80) {
            clean += '_';
            ++i;
            continue;
        }
        bool forbidden = c < 0x20 || c == 0x7F || std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) !=
                                                        std::string_view::npos;
        clean += forbidden ? '_' : static_cast<char>(c);
    }
    return clean;
}

std::string export_file_stem(std::string_view text)
{
    std::string stem = trim_dots(trim_unicode(sanitize_file_name(text)));
    return stem.empty() ? "export" : stem;
}

std::string export_file_name(std::string_view title, std::string_view version)
{
    std::string version_stem = export_file_stem(version);
    if (version_stem == "export")
        return export_file_stem(title) + ".ipa";
    return export_file_stem(title) + "_" + version_stem + ".ipa";
}

Result<void> copy_file_replacing(const fs::path& source, const fs::path& destination, const WriteChunk& write_chunk)
{
    int input = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0)
        return fail(copy_failure(errno));
    // A hidden name in the same folder, so the rename is atomic and a file manager showing
    // the folder never offers a half-written IPA.
    std::string temp = (destination.parent_path() / temporary_name(destination.filename().string())).string();
    int output = ::mkostemp(temp.data(), O_CLOEXEC);
    if (output < 0) {
        int error = errno;
        ::close(input);
        return fail(copy_failure(error));
    }
    ::fchmod(output, 0644);
    int error = copy_contents(input, output, write_chunk);
    ::close(input);
    if (::close(output) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.c_str(), destination.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return fail(copy_failure(error));
    }
    return {};
}

Result<fs::path> copy_ipa_to_exports(Services& services, const fs::path& source, std::string_view title,
                                     std::string_view version, const WriteChunk& write_chunk)
{
    auto folder = resolve_exports_dir(services);
    if (!folder)
        return folder.error();
    if (auto created = create_folders(*folder); !created)
        return created.error();
    const std::string name = export_file_name(title, version);
    fs::path destination = *folder / name;
    std::error_code error;
    if (fs::exists(fs::symlink_status(destination, error))) {
        // Taken: the same name with the current Unix seconds. A copy made within the same
        // second replaces the one before it.
        std::uint64_t now = services.clock ? services.clock->now_unix_seconds() : 0;
        std::string stem = name.substr(0, name.size() - std::string_view(".ipa").size());
        destination = *folder / (stem + "_" + std::to_string(now) + ".ipa");
    }
    if (auto copied = copy_file_replacing(source, destination, write_chunk); !copied)
        return copied.error();
    return destination;
}

}  // namespace dravin
