#pragma once
// The command lines of the device tools. ideviceinstaller speaks two dialects: releases up
// to 1.1.1 (Debian 12) take options (`-l -o list_user -o xml`, `-i PATH`,
// `-a BUNDLE -o copy=DIR`), later ones take subcommands (`list --user --xml`,
// `install PATH`, `archive BUNDLE --copy=DIR`). The dialect is read from the tool's own
// help text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravin {

enum class InstallerDialect { Subcommands, Options };
enum class AppListFormat { Xml, Plain };

// The arguments that make the tool print its help.
std::vector<std::string> installer_help_args();
// Options when the help shows the option form of the list command ("--list-apps"); else
// subcommands, which is also the answer for a text that tells nothing.
InstallerDialect installer_dialect_from_help(std::string_view help_text);

// "-u" and the UDID in front of `args` when a UDID is known. The UDID is always one
// argument of its own after its flag, so whatever it holds cannot become an option.
std::vector<std::string> with_udid(const std::optional<std::string>& udid, std::vector<std::string> args);

std::vector<std::string> installer_list_args(InstallerDialect dialect, AppListFormat format);
std::vector<std::string> installer_install_args(InstallerDialect dialect, const std::string& ipa_path);
// Empty when the folder cannot be passed to this dialect (see archive_folder_refused_text).
std::optional<std::vector<std::string>> installer_archive_args(InstallerDialect dialect, const std::string& bundle_id,
                                                               const std::string& output_dir);

// The option dialect joins its options with "," and splits them again, so a folder with a
// comma would be cut there and the rest read as options (one of them uninstalls the app).
inline constexpr const char* archive_folder_refused_text =
    "Установленная версия ideviceinstaller не принимает запятую в пути папки. Выберите другую папку.";

// What an install run that exited with code 0 printed. Only the completion line proves an
// install: both dialects also exit 0 after "ideviceinstaller: Device removed", and 1.1.1
// after a copy to the iPhone that failed ("afc_file_open on … failed!", "AFC Write error",
// "Error: wrote only X of Y").
enum class InstallReport { Complete, DeviceRemoved, NotInstalled };
InstallReport install_report(std::string_view output);

}  // namespace dravin
