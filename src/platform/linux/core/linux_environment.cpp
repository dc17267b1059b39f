/*
 * Answers where the user's folders are from a copied set of variables, the executable's folder and
 * optional overrides. An override is preferred to the variables, and a home override also shuts
 * out the XDG variables and the user-dirs file. Lookups go through variable(), which treats an
 * empty value as unset, and the data and downloads folders fall back on home_dir().
 */
#include "platform/linux/core/linux_environment.h"

#include "common/atomic_file.h"

#include <sstream>
#include <unistd.h>

extern char** environ;

namespace dravin {
namespace {

// user-dirs.dirs is a shell fragment (XDG_DOWNLOAD_DIR="$HOME/Downloads"); the shell that
// reads it keeps the last assignment, and only absolute paths or ones under $HOME count.
// None means the usual ~/Downloads.
std::optional<std::filesystem::path> download_dir_from_user_dirs(const std::string& content, const std::string& home)
{
    // Holds the result of the last assignment seen so far. Each later one replaces or clears it,
    // so an unusable last line gives none even after a good one.
    std::optional<std::filesystem::path> folder;
    std::istringstream lines(content);
    std::string line;
    const std::string key = "XDG_DOWNLOAD_DIR=";
    while (std::getline(lines, line)) {
        std::size_t start = line.find_first_not_of(" \t");
        // The key must be the first text after any indentation, so a line commented out with #
        // does not match.
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
            continue;
        std::string value = line.substr(start + key.size());
        // Trailing blanks and the \r of a CRLF file go first, or the closing quote would not be
        // the last character.
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Pointing a folder at $HOME itself is how a user turns it off.
        if (value == "$HOME" || value == "$HOME/") {
            // Clears an earlier assignment too: "/data/dl" followed by "$HOME" ends as none.
            folder.reset();
            continue;
        }
        // Dropping five characters removes "$HOME" and keeps the slash: with home "/home/u",
        // "$HOME/Files" becomes "/home/u" + "/Files".
        if (value.rfind("$HOME/", 0) == 0)
            value = home + value.substr(5);
        // Whatever is still relative, including other variables such as "$DATA/dl", is not
        // expanded and counts as no folder.
        if (value.empty() || value.front() != '/') {
            folder.reset();
            continue;
        }
        folder = std::filesystem::path(value);
    }
    return folder;
}

}  // namespace

LinuxEnvironment::LinuxEnvironment(std::map<std::string, std::string> variables, std::filesystem::path executable_dir,
                                   EnvironmentOverrides overrides)
    : variables_(std::move(variables)), executable_dir_(std::move(executable_dir)), overrides_(std::move(overrides))
{
}

// Copies the environment as it stands now, so later changes to it do not show in the map. Each
// entry is split at its first '=', so "A=b=c" gives "A" the value "b=c"; entries without one are
// skipped, and the first of duplicate names wins.
std::map<std::string, std::string> LinuxEnvironment::process_variables()
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals != std::string_view::npos)
            variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return variables;
}

// Never returns an empty string, which is what lets callers look at front() of a value without
// checking.
std::optional<std::string> LinuxEnvironment::variable(const std::string& name) const
{
    auto found = variables_.find(name);
    if (found == variables_.end() || found->second.empty())
        return std::nullopt;
    return found->second;
}

Result<std::filesystem::path> LinuxEnvironment::app_data_dir()
{
    // The explicit folder is used as given, without the application identifier appended. The other
    // two routes append it to a base folder.
    if (overrides_.data_dir)
        return *overrides_.data_dir;
    // A profile folder given in place of the user's stands alone: the user's XDG folders are not consulted.
    if (auto data_home = variable("XDG_DATA_HOME"); !overrides_.home_dir && data_home && data_home->front() == '/')
        return std::filesystem::path(*data_home) / application_identifier;
    // Reached also when XDG_DATA_HOME is relative, which is ignored and not treated as an error.
    auto home = home_dir();
    if (!home)
        return fail("Не удалось определить папку данных приложения: не задана переменная HOME");
    return *home / ".local" / "share" / application_identifier;
}

std::optional<std::filesystem::path> LinuxEnvironment::home_dir()
{
    if (overrides_.home_dir)
        return overrides_.home_dir;
    if (auto home = variable("HOME"))
        return std::filesystem::path(*home);
    return std::nullopt;
}

std::optional<std::filesystem::path> LinuxEnvironment::downloads_dir()
{
    // Home is needed even when the configuration lies elsewhere, as it expands $HOME in the file
    // and holds the default.
    auto home = home_dir();
    if (!home)
        return std::nullopt;
    if (!overrides_.home_dir) {
        std::filesystem::path config = *home / ".config";
        if (auto config_home = variable("XDG_CONFIG_HOME"); config_home && config_home->front() == '/')
            config = *config_home;
        // An unreadable file and one without a usable entry both fall through to the default
        // below. The folder is not checked for existence.
        if (auto content = read_whole_file(config / "user-dirs.dirs")) {
            if (auto folder = download_dir_from_user_dirs(*content, home->string()))
                return folder;
        }
    }
    return *home / "Downloads";
}

std::filesystem::path LinuxEnvironment::temp_dir()
{
    // TMPDIR is taken as it stands; unlike the XDG variables, it is not required to be absolute.
    return std::filesystem::path(variable("TMPDIR").value_or("/tmp"));
}

std::filesystem::path LinuxEnvironment::tools_dir()
{
    if (overrides_.tools_dir)
        return *overrides_.tools_dir;
    return executable_dir_ / "resources" / "lib";
}

std::optional<std::string> LinuxEnvironment::path_variable() { return variable("PATH"); }

// The process's own values. A profile folder given in place of $HOME stands alone: the
// desktop's folders are another user's, and nothing of them is read or moved.
std::vector<std::filesystem::path> LinuxEnvironment::desktop_state_dirs()
{
    std::vector<std::filesystem::path> dirs;
    if (overrides_.home_dir)
        return dirs;
    // The order of the names is the order of the result, state folder before data folder. A
    // relative or unset one is left out, so the list may be empty.
    for (const char* name : {"XDG_STATE_HOME", "XDG_DATA_HOME"}) {
        if (auto value = variable(name); value && value->front() == '/')
            dirs.emplace_back(*value);
    }
    return dirs;
}

std::filesystem::path LinuxEnvironment::current_dir()
{
    // The error_code overload keeps a deleted working folder from throwing; the caller gets an
    // empty path instead.
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    return error ? std::filesystem::path() : folder;
}

}  // namespace dravin
