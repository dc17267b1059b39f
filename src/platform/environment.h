#pragma once
// Where things live for this user. The core asks this interface instead of reading the
// process environment, so tests and the headless harness point it at temporary folders.

#include "common/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dravin {

class Environment {
public:
    virtual ~Environment() = default;
    // The application data folder itself (settings.json, cache.json, window.json, accounts,
    // downloads). The failure text is the path service's own.
    virtual Result<std::filesystem::path> app_data_dir() = 0;
    // The user profile folder (.ipatool, the default exports folder); none when unknown.
    virtual std::optional<std::filesystem::path> home_dir() = 0;
    // The user's downloads folder (XDG on Linux); none when unknown.
    virtual std::optional<std::filesystem::path> downloads_dir() = 0;
    virtual std::filesystem::path temp_dir() = 0;
    // The folder where the outside tools are looked up first.
    virtual std::filesystem::path tools_dir() = 0;
    // The process's PATH; none when unset.
    virtual std::optional<std::string> path_variable() = 0;
    virtual std::filesystem::path current_dir() = 0;
    // The desktop's $XDG_STATE_HOME and then $XDG_DATA_HOME, each only when it holds an
    // absolute path: where a newer App Store client that was given them keeps its folder.
    // None when a profile folder stands in for the user's home.
    virtual std::vector<std::filesystem::path> desktop_state_dirs() { return {}; }
};

}  // namespace dravin
