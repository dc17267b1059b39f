#pragma once
// Whether a program runs right now, asked of the operating system's process table without
// starting a child process. Blocking but short; any thread.

#include <string_view>

namespace dravin {

class ProcessProbe {
public:
    virtual ~ProcessProbe() = default;
    // True when some process of our own user runs the program `name` (the bare file name,
    // without the platform's suffix). A table that cannot be read answers false.
    virtual bool is_running(std::string_view name) = 0;
};

}  // namespace dravin
