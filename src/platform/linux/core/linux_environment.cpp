#include "platform/linux/core/linux_environment.h"

#include "common/atomic_file.h"

#include <sstream>
#include <unistd.h>

extern char** environ;

namespace dravin {
namespace {

// One line of user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads".
std::optional<std::filesystem::path> download_dir_from_user_dirs(const std::string& content, const std::string& home)
{
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string key = "XDG_DOWNLOAD_DIR=";
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(5);
        if (value.empty() || value.front() != '/')
            return std::nullopt;
        return std::filesystem::path(value);
    }
    return std::nullopt;
}

}  // namespace

LinuxEnvironment::LinuxEnvironment(std::map<std::string, std::string> variables, std::filesystem::path executable_dir,
                                   EnvironmentOverrides overrides)
    : variables_(std::move(variables)), executable_dir_(std::move(executable_dir)), overrides_(std::move(overrides))
{
}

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

std::optional<std::string> LinuxEnvironment::variable(const std::string& name) const
{
    auto found = variables_.find(name);
    if (found == variables_.end() || found->second.empty())
        return std::nullopt;
    return found->second;
}

Result<std::filesystem::path> LinuxEnvironment::app_data_dir()
{
    if (overrides_.data_dir)
        return *overrides_.data_dir;
    if (auto data_home = variable("XDG_DATA_HOME"); data_home && data_home->front() == '/')
        return std::filesystem::path(*data_home) / application_identifier;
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
    auto home = home_dir();
    if (!home)
        return std::nullopt;
    // The harness's own profile folder stands alone: the real user's folders are not consulted.
    if (!overrides_.home_dir) {
        std::filesystem::path config = variable("XDG_CONFIG_HOME").value_or((*home / ".config").string());
        if (auto content = read_whole_file(config / "user-dirs.dirs")) {
            if (auto folder = download_dir_from_user_dirs(*content, home->string()))
                return folder;
        }
    }
    return *home / "Downloads";
}

std::filesystem::path LinuxEnvironment::temp_dir()
{
    return std::filesystem::path(variable("TMPDIR").value_or("/tmp"));
}

std::filesystem::path LinuxEnvironment::tools_dir()
{
    if (overrides_.tools_dir)
        return *overrides_.tools_dir;
    return executable_dir_ / "resources" / "lib";
}

std::optional<std::string> LinuxEnvironment::path_variable() { return variable("PATH"); }

std::filesystem::path LinuxEnvironment::current_dir()
{
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    return error ? std::filesystem::path() : folder;
}

}  // namespace dravin
