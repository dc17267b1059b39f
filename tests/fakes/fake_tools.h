#pragma once
// A tools folder for tests: the scripted fake program installed under the tools' names,
// the script it follows, and the log of how it was started. See fake_tool.cpp for the
// script's form.

#include "fakes/scratch_folder.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace dravin::testing {

// The fake program: beside the test binaries of the build under test.
inline std::filesystem::path fake_tool_binary()
{
    if (const char* folder = std::getenv("DRAVIN_TEST_BIN_DIR"))
        return std::filesystem::path(folder) / "dravin-fake-tool";
#ifdef DRAVIN_FAKE_TOOL_PATH
    return DRAVIN_FAKE_TOOL_PATH;
#else
    return "dravin-fake-tool";
#endif
}

using dravin::ScratchFolder;

class FakeToolFolder {
public:
    explicit FakeToolFolder(std::filesystem::path folder) : folder_(std::move(folder))
    {
        std::filesystem::create_directories(folder_);
    }

    const std::filesystem::path& path() const { return folder_; }

    // The fake under `name` (a link, so it knows which tool it plays).
    std::filesystem::path install(const std::string& name) const
    {
        auto link = folder_ / name;
        std::filesystem::remove(link);
        std::filesystem::create_symlink(fake_tool_binary(), link);
        return link;
    }

    // The App Store client as the lookup wants it: ipatool and an empty anisette beside it.
    std::filesystem::path install_app_store_client() const
    {
        std::ofstream(folder_ / "anisette").flush();
        return install("ipatool");
    }

    void script(const nlohmann::json& rules) const { std::ofstream(folder_ / "fake_tools.json") << rules.dump(2); }

    // One object per start: program, args, rule, cwd, path, home.
    std::vector<nlohmann::json> invocations() const
    {
        std::vector<nlohmann::json> calls;
        std::ifstream log(folder_ / "fake_tools.log");
        std::string line;
        while (std::getline(log, line))
            calls.push_back(nlohmann::json::parse(line));
        return calls;
    }

    std::filesystem::path log_path() const { return folder_ / "fake_tools.log"; }

    // One object per scripted run that ended: program, args, start_us, end_us.
    std::vector<nlohmann::json> run_times() const
    {
        std::vector<nlohmann::json> runs;
        std::ifstream log(folder_ / "fake_tools.times");
        std::string line;
        while (std::getline(log, line))
            runs.push_back(nlohmann::json::parse(line));
        return runs;
    }

private:
    std::filesystem::path folder_;
};

}  // namespace dravin::testing
