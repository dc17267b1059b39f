#pragma once
// What /proc says of a process the test started.

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/types.h>

namespace dravin::testing {

// The stat line of a process ("pid (name) state ppid …"); empty once it is gone. getline, not a
// stream buffer iterator: reading the stat of a process that has just ended fails (ESRCH), and
// only the stream's own reads turn that into a failed state instead of an exception.
inline std::string process_stat_line(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    return text;
}

// A process that has ended, reaped or not, counts as gone. The name may hold spaces and
// parentheses, so the state is read after the last ')'.
inline bool process_alive(pid_t pid)
{
    std::string text = process_stat_line(pid);
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

}  // namespace dravin::testing
