#pragma once
// The process table of /proc.

#include "platform/process_probe.h"

#include <sys/types.h>
#include <unistd.h>

namespace dravin {

// Counts only the processes of one user, ours unless told: another user's program of the same
// name is none of our business.
class ProcProcessProbe final : public ProcessProbe {
public:
    explicit ProcProcessProbe(uid_t owner = ::getuid()) : owner_(owner) {}
    bool is_running(std::string_view name) override;

private:
    uid_t owner_;
};

}  // namespace dravin
