#pragma once
// Runs dravin-headless over a list of request lines, in temporary data and home folders,
// and answers what it printed, line by line.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>
#include <sys/wait.h>

namespace dravin::testing {

// Whether a file at `path` exists within `limit`: what a started program leaves behind.
inline bool appears_within(const std::filesystem::path& path, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

inline std::filesystem::path headless_binary()
{
    const char* folder = std::getenv("DRAVIN_TEST_BIN_DIR");
    return std::filesystem::path(folder ? folder : ".") / "dravin-headless";
}

struct HeadlessRun {
    int exit_code = -1;
    std::vector<std::string> lines;
};

// How the requests reach the harness: read from a file, or written into a pipe at once.
enum class RequestFeed { File, Pipe };

class HeadlessHarness {
public:
    HeadlessHarness()
    {
        root_ = std::filesystem::temp_directory_path() /
                ("dravin-headless-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(root_ / "data");
        std::filesystem::create_directories(root_ / "home");
        std::filesystem::create_directories(root_ / "tools");
    }
    ~HeadlessHarness()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data_dir() const { return root_ / "data"; }
    std::filesystem::path home_dir() const { return root_ / "home"; }
    std::filesystem::path tools_dir() const { return root_ / "tools"; }

    // Runs another copy of the program, started through `launcher` (a command line that ends
    // by running the words after it), so a test can choose the program's own folder.
    void use_binary(std::filesystem::path binary, std::string launcher = "")
    {
        binary_ = std::move(binary);
        launcher_ = std::move(launcher);
    }

    HeadlessRun run(const std::vector<std::string>& requests, const std::string& extra_options = "",
                    RequestFeed feed = RequestFeed::File) const
    {
        std::filesystem::path input = root_ / "requests.txt";
        std::filesystem::path output = root_ / "answers.txt";
        {
            std::ofstream file(input, std::ios::binary);
            for (const auto& line : requests)
                file << line << '\n';
        }
        std::string command = (feed == RequestFeed::Pipe ? "cat '" + input.string() + "' | " : std::string()) +
                              launcher_ + " '" + binary_.string() + "' --data-dir '" + data_dir().string() + "' --home '" +
                              home_dir().string() + "' --tools-dir '" + tools_dir().string() + "' " + extra_options +
                              (feed == RequestFeed::Pipe ? std::string() : " < '" + input.string() + "'") + " > '" +
                              output.string() + "'";
        HeadlessRun result;
        int status = std::system(command.c_str());
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream answers(output, std::ios::binary);
        std::string line;
        while (std::getline(answers, line))
            result.lines.push_back(line);
        return result;
    }

private:
    static int& counter()
    {
        static int value = 0;
        return value;
    }
    std::filesystem::path root_;
    std::filesystem::path binary_ = headless_binary();
    std::string launcher_;
};

}  // namespace dravin::testing
