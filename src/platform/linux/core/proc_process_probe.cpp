#include "platform/linux/core/proc_process_probe.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace dravin {
namespace {

// The kernel keeps at most 15 bytes of a program's name in comm.
constexpr std::size_t comm_length = 15;

std::string first_line(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string line;
    std::getline(file, line);
    return line;
}

// The file name of argv[0], which a process started through a link reports as the link's.
std::string program_file_name(const std::filesystem::path& process)
{
    std::ifstream file(process / "cmdline", std::ios::binary);
    std::string first;
    std::getline(file, first, '\0');
    auto slash = first.rfind('/');
    return slash == std::string::npos ? first : first.substr(slash + 1);
}

// The real user id of the process ("Uid:" in status holds real, effective, saved, file system).
std::optional<uid_t> real_user(const std::filesystem::path& process)
{
    std::ifstream file(process / "status");
    for (std::string line; std::getline(file, line);) {
        if (!line.starts_with("Uid:"))
            continue;
        std::istringstream fields(line.substr(4));
        unsigned long uid = 0;
        if (fields >> uid)
            return static_cast<uid_t>(uid);
        return std::nullopt;
    }
    return std::nullopt;
}

bool all_digits(const std::string& text)
{
    if (text.empty())
        return false;
    for (unsigned char c : text) {
        if (!std::isdigit(c))
            return false;
    }
    return true;
}

}  // namespace

bool ProcProcessProbe::is_running(std::string_view name)
{
    if (name.empty())
        return false;
    std::string short_name(name.substr(0, comm_length));
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc", error);
    if (error)
        return false;
    for (const auto& entry : entries) {
        std::string pid = entry.path().filename().string();
        if (!all_digits(pid))
            continue;
        // A process that ends while we look simply gives empty answers.
        if (first_line(entry.path() / "comm") != short_name && program_file_name(entry.path()) != name)
            continue;
        if (real_user(entry.path()) == owner_)
            return true;
    }
    return false;
}

}  // namespace dravin
