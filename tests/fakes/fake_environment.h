#pragma once
// Paths for tests: every folder is a plain member, so a test points the backend at its
// own temporary folders or makes a lookup fail.

#include "platform/environment.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dravin {

class FakeEnvironment final : public Environment {
public:
    // The usual layout under one scratch folder: data/, home/, home/Downloads.
    explicit FakeEnvironment(const std::filesystem::path& root = {})
    {
        if (root.empty())
            return;
        data = root / "data";
        home = root / "home";
        downloads = root / "home" / "Downloads";
        temp = root / "tmp";
        tools = root / "tools";
        current = root;
    }

    Result<std::filesystem::path> app_data_dir() override
    {
        if (data_failure)
            return fail(*data_failure);
        return data;
    }
    std::optional<std::filesystem::path> home_dir() override { return home; }
    std::optional<std::filesystem::path> downloads_dir() override { return downloads; }
    std::filesystem::path temp_dir() override { return temp; }
    std::filesystem::path tools_dir() override { return tools; }
    std::optional<std::string> path_variable() override { return path; }
    std::filesystem::path current_dir() override { return current; }
    std::vector<std::filesystem::path> desktop_state_dirs() override { return state_dirs; }

    std::filesystem::path data;
    std::optional<std::string> data_failure;  // app_data_dir answers this text
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> downloads;
    std::filesystem::path temp;
    std::filesystem::path tools;
    std::optional<std::string> path;
    std::filesystem::path current;
    std::vector<std::filesystem::path> state_dirs;
};

}  // namespace dravin
