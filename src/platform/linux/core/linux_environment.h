#pragma once
// Paths on Linux: the application data folder under $XDG_DATA_HOME (default
// ~/.local/share), the user profile = $HOME, downloads from the XDG user folders.
// Every value can be replaced, so the headless harness and tests use their own folders; a
// profile folder given in place of $HOME stands alone (the XDG variables are not consulted).

#include "platform/environment.h"

#include <map>
#include <optional>
#include <string>

namespace dravin {

struct EnvironmentOverrides {
    std::optional<std::filesystem::path> data_dir;   // the application data folder itself
    std::optional<std::filesystem::path> home_dir;   // the user profile
    std::optional<std::filesystem::path> tools_dir;  // where the tools are looked up first
};

class LinuxEnvironment final : public Environment {
public:
    // `variables` stands for the process environment (tests pass their own).
    LinuxEnvironment(std::map<std::string, std::string> variables, std::filesystem::path executable_dir,
                     EnvironmentOverrides overrides = {});
    static std::map<std::string, std::string> process_variables();

    Result<std::filesystem::path> app_data_dir() override;
    std::optional<std::filesystem::path> home_dir() override;
    std::optional<std::filesystem::path> downloads_dir() override;
    std::filesystem::path temp_dir() override;
    std::filesystem::path tools_dir() override;
    std::optional<std::string> path_variable() override;
    std::filesystem::path current_dir() override;
    std::vector<std::filesystem::path> desktop_state_dirs() override;

private:
    std::optional<std::string> variable(const std::string& name) const;

    std::map<std::string, std::string> variables_;
    std::filesystem::path executable_dir_;
    EnvironmentOverrides overrides_;
};

inline constexpr const char* application_identifier = "app.brevano.dravin";

}  // namespace dravin
