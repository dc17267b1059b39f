#include "shell/settings_file.h"

#include "common/atomic_file.h"
#include "common/json_document.h"
#include "common/json_writer.h"
#include "common/regular_file_read.h"
#include "common/unicode_text.h"
#include "common/version_rules.h"
#include "platform/data_protection.h"
#include "platform/environment.h"
#include "shell/app_data_folder.h"
#include "shell/keychain_passphrase.h"
#include "shell/services.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dravin {

std::atomic<bool> detailed_errors_switch{false};

namespace {

constexpr const char* settings_folder_failure = "Не удалось создать папку настроек: ";
constexpr const char* no_home_text = "Не удалось определить домашнюю папку";
constexpr const char* corrupt_settings_prefix = "Повреждён файл настроек: ";
constexpr const char* custom_key_missing_text = "Укажите свой ключ ipatool или выберите режим «Рандом»";
constexpr const char* not_utf8_text = "stream did not contain valid UTF-8";
constexpr const char* downloads_dir_label = "Кэш IPA";
constexpr const char* exports_dir_label = "Экспорт IPA";
constexpr const char* folder_control_character_text =
    "В пути папки «{}» есть недопустимый символ. Выберите папку заново.";
constexpr const char* folder_not_absolute_text =
    "Папка «{}» должна быть указана полным путём, начиная с «/». Выберите папку заново.";
constexpr const char* folder_is_a_file_text = "Вместо папки «{}» указан файл. Выберите папку.";
constexpr const char* folder_not_writable_text = "В папку «{}» нельзя записывать файлы. Выберите другую папку.";
constexpr const char* folder_not_created_prefix = "Не удалось создать папку «{}»: ";

// The lock of the file's load→change→save cycles. Without a data folder there is no file
// to guard; the save fails at its path step.
std::mutex& settings_cycle_lock(const Services& services)
{
    auto folder = services.environment->app_data_dir();
    if (!folder) {
        static std::mutex no_file;
        return no_file;
    }
    return file_cycle_lock(*folder / settings_file_name);
}

Result<AppSettings> first_run_settings(const Services& services)
{
    auto folder = services.environment->app_data_dir();
    if (!folder)
        return folder.error();
    std::filesystem::path downloads = *folder / "downloads";
    if (auto created = create_folders(downloads); !created)
        return created.error();
    auto exports = default_exports_dir(services);
    if (!exports)
        return exports.error();
    if (auto created = create_folders(*exports); !created)
        return created.error();
    AppSettings settings;
    settings.downloads_dir = path_text(downloads);
    settings.exports_dir = *exports;
    settings.theme = "dark";
    detailed_errors_switch.store(false, std::memory_order_relaxed);
    return settings;
}

// How a read treats the keychain secrets: open the custom passphrase and run the legacy
// migration (both may wait on the credential store), keep the passphrase as stored (for a
// rewrite of the file), or leave both alone (for a reader that needs no key).
enum class SecretUse { Open, KeepStored, Leave };

// Files written before the keychain mode existed never mention it anywhere in their text.
Result<std::string> keychain_mode_of(const Services& services, std::string_view text, const std::string& read_mode,
                                     SecretUse use, bool& store_needed)
{
    if (text.find("ipatool_keychain_mode") != std::string_view::npos)
        return normalize_keychain_mode(read_mode);
    auto generic = nlohmann::json::parse(text, nullptr, false);
    if (generic.is_discarded())
        generic = nullptr;
    if (json_flag(generic, "custom_ipatool_keychain", false))
        return std::string("custom");
    // A rewrite names the mode, after which the migration would never run again, so it runs
    // first (the store is asked only when the build carries a legacy passphrase). A reader
    // that needs no key leaves it to the next reader that does.
    if (use != SecretUse::Leave) {
        if (auto adopted = adopt_legacy_passphrase(services); !adopted)
            return adopted.error();
    } else if (carries_legacy_passphrase(services)) {
        store_needed = true;
    }
    return std::string(default_keychain_mode);
}

// The reader's verdict on the file's text, before any default or migration.
Result<AppSettings> read_settings_text(std::string_view text)
{
    if (!is_valid_utf8(text))
        return fail(not_utf8_text);
    auto document = parse_json_document(text);
    if (!document)
        return fail(corrupt_settings_prefix + document.error_text());
    auto settings = read_app_settings_file(*document);
    if (!settings)
        return fail(corrupt_settings_prefix + settings.error_text());
    return settings;
}

// A folder setting as the Settings page names it.
struct FolderField {
    const std::string& value;
    const char* label;
};

// A folder value that cannot be meant as written: refused before anything is created. A
// relative one would name whatever the current folder is; a NUL would cut the path short.
Result<void> check_folder_text(const FolderField& field)
{
    if (has_control_character(field.value))
        return fail(fill_placeholder(folder_control_character_text, field.label));
    if (!std::filesystem::path(field.value).is_absolute())
        return fail(fill_placeholder(folder_not_absolute_text, field.label));
    return {};
}

// What is already there must be a folder that takes files; a missing one is created later.
Result<void> check_existing_folder(const FolderField& field)
{
    struct stat info;
    if (::stat(field.value.c_str(), &info) != 0)
        return {};
    if (!S_ISDIR(info.st_mode))
        return fail(fill_placeholder(folder_is_a_file_text, field.label));
    if (::access(field.value.c_str(), W_OK | X_OK) != 0)
        return fail(fill_placeholder(folder_not_writable_text, field.label));
    return {};
}

Result<void> create_folder_field(const FolderField& field)
{
    if (auto created = create_folders(field.value); !created)
        return fail(fill_placeholder(folder_not_created_prefix, field.label) + created.error_text());
    return {};
}

// The file's bytes. A pipe, a device or a file far too large in its place is damaged like a
// text the reader refuses; the read never waits on a pipe nor reads a device without end.
Result<std::string> read_settings_bytes(const std::filesystem::path& path)
{
    FileRead read = read_regular_file(path, small_state_file_cap);
    if (read)
        return std::move(read.bytes);
    if (read.refusal == FileReadRefusal::Unreadable)
        return fail(std::move(read.why));
    return fail(corrupt_settings_prefix + read.why);
}

// Whether a file is there that would not load: refused by the reader, damaged, or unreadable
// (setting it aside is a rename, which needs no right to read it).
bool kept_from_loading(const std::filesystem::path& path)
{
    FileRead read = read_regular_file(path, small_state_file_cap);
    if (!read)
        return !(read.refusal == FileReadRefusal::Unreadable && read.error_number == ENOENT);
    return !read_settings_text(read.bytes);
}

// Whether the record's passphrase is the user's plain text (a save from the Settings page) or
// already the file's stored form (a rewrite that changes another member).
enum class Passphrase { Plain, Stored };

Result<void> save_unlocked(const Services& services, AppSettings settings, Passphrase passphrase)
{
    // A blank downloads folder means "not chosen" and a blank exports folder the default one.
    std::vector<FolderField> folders;
    if (!is_blank(settings.downloads_dir))
        folders.push_back({settings.downloads_dir, downloads_dir_label});
    if (!is_blank(settings.exports_dir))
        folders.push_back({settings.exports_dir, exports_dir_label});
    for (const auto& field : folders) {
        if (auto checked = check_folder_text(field); !checked)
            return checked;
    }
    for (const auto& field : folders) {
        if (auto checked = check_existing_folder(field); !checked)
            return checked;
    }
    if (is_blank(settings.exports_dir)) {
        auto exports = default_exports_dir(services);
        if (!exports)
            return exports.error();
        settings.exports_dir = *exports;
    }
    settings.theme = normalize_theme(settings.theme);
    settings.ipatool_keychain_mode = normalize_keychain_mode(settings.ipatool_keychain_mode);
    if (settings.ipatool_keychain_mode == "custom") {
        if (!settings.ipatool_keychain_passphrase || is_blank(*settings.ipatool_keychain_passphrase))
            return fail(custom_key_missing_text);
    } else {
        settings.ipatool_keychain_passphrase.reset();
        // A rewrite of another member needs no key; the next save or client run makes it.
        if (passphrase == Passphrase::Plain) {
            if (auto key = get_or_create_random_key(services); !key)
                return key.error();
        }
    }
    detailed_errors_switch.store(settings.detailed_errors, std::memory_order_relaxed);
    // A blank folder means "not chosen"; creating it would make a folder of spaces here.
    if (!is_blank(settings.downloads_dir)) {
        if (auto created = create_folder_field({settings.downloads_dir, downloads_dir_label}); !created)
            return created;
    }
    if (auto created = create_folder_field({settings.exports_dir, exports_dir_label}); !created)
        return created;
    if (settings.ipatool_keychain_passphrase && passphrase == Passphrase::Plain) {
        auto stored = services.data_protection->protect(*settings.ipatool_keychain_passphrase);
        if (!stored)
            return stored.error();
        settings.ipatool_keychain_passphrase = std::move(*stored);
    }
    auto path = settings_path(services);
    if (!path)
        return path.error();
    // A hand-edited file with one typo, or one this user may not read, still holds the
    // user's settings.
    if (kept_from_loading(*path)) {
        if (auto kept = keep_refused_file_aside(*path); !kept)
            return kept;
    }
    return write_file_atomically(*path, settings_file_text(settings), FilePrivacy::Private);
}

}  // namespace

Result<std::filesystem::path> settings_path(const Services& services)
{
    auto folder = services.environment->app_data_dir();
    if (!folder)
        return folder.error();
    if (auto created = create_private_folder(*folder); !created)
        return fail(settings_folder_failure + created.error_text());
    return *folder / settings_file_name;
}

namespace {

// `store_needed` tells a read that leaves the secrets whether an opening read would have
// asked the credential store.
Result<AppSettings> read_settings(const Services& services, SecretUse use, bool& store_needed)
{
    auto path = settings_path(services);
    if (!path)
        return path.error();
    struct stat info;
    if (::stat(path->c_str(), &info) != 0) {
        // Only a file that is not there is a first run; anything else would let the next
        // save overwrite settings that merely could not be reached.
        if (errno != ENOENT)
            return fail(os_error_text(errno));
        return first_run_settings(services);
    }
    auto text = read_settings_bytes(*path);
    if (!text)
        return text.error();
    auto settings = read_settings_text(*text);
    if (!settings)
        return settings.error();
    if (use == SecretUse::Leave && settings->ipatool_keychain_passphrase) {
        settings->ipatool_keychain_passphrase.reset();
        store_needed = true;
    }
    if (settings->ipatool_keychain_passphrase && use == SecretUse::Open)
        settings->ipatool_keychain_passphrase = services.data_protection->unprotect(*settings->ipatool_keychain_passphrase);
    if (is_blank(settings->exports_dir)) {
        auto exports = default_exports_dir(services);
        if (!exports)
            return exports.error();
        settings->exports_dir = *exports;
    }
    settings->theme = normalize_theme(settings->theme);
    auto mode = keychain_mode_of(services, *text, settings->ipatool_keychain_mode, use, store_needed);
    if (!mode)
        return mode.error();
    settings->ipatool_keychain_mode = std::move(*mode);
    detailed_errors_switch.store(settings->detailed_errors, std::memory_order_relaxed);
    return settings;
}

}  // namespace

Result<AppSettings> load_settings(const Services& services)
{
    bool store_needed = false;
    return read_settings(services, SecretUse::Open, store_needed);
}

Result<AppSettings> load_settings_without_key(const Services& services)
{
    bool store_needed = false;
    return read_settings(services, SecretUse::Leave, store_needed);
}

Result<std::optional<AppSettings>> load_settings_unless_store_needed(const Services& services)
{
    bool store_needed = false;
    auto settings = read_settings(services, SecretUse::Leave, store_needed);
    if (!settings)
        return settings.error();
    if (store_needed)
        return std::optional<AppSettings>();
    return std::optional<AppSettings>(std::move(*settings));
}

Result<void> save_settings(const Services& services, AppSettings settings)
{
    std::lock_guard cycle(settings_cycle_lock(services));
    return save_unlocked(services, std::move(settings), Passphrase::Plain);
}

Result<void> change_settings(const Services& services, const std::function<void(AppSettings&)>& change)
{
    std::lock_guard cycle(settings_cycle_lock(services));
    bool store_needed = false;
    auto settings = read_settings(services, SecretUse::KeepStored, store_needed);
    if (!settings)
        return settings.error();
    change(*settings);
    return save_unlocked(services, std::move(*settings), Passphrase::Stored);
}

Result<std::string> default_exports_dir(const Services& services)
{
    auto downloads = services.environment->downloads_dir();
    if (!downloads)
        return fail(no_home_text);
    return path_text(*downloads / "Dravin");
}

std::string normalize_theme(std::string_view theme)
{
    std::string normal = to_lower_unicode(trim_unicode(theme));
    if (normal == "light" || normal == "system")
        return normal;
    return "dark";
}

std::string normalize_keychain_mode(std::string_view mode)
{
    return to_lower_unicode(trim_unicode(mode)) == "custom" ? "custom" : default_keychain_mode;
}

std::string settings_file_text(const AppSettings& settings)
{
    JsonWriter writer(JsonWriter::Style::Pretty);
    write_app_settings(writer, settings);
    return writer.take();
}

std::optional<std::string> load_selected_device_udid(const Services& services)
{
    auto settings = load_settings_without_key(services);
    if (!settings || !settings->selected_device_udid)
        return std::nullopt;
    std::string udid = trim_unicode(*settings->selected_device_udid);
    if (udid.empty())
        return std::nullopt;
    return udid;
}

}  // namespace dravin
