#pragma once
// The process table of /proc.

#include "platform/process_probe.h"

namespace dravin {

class ProcProcessProbe final : public ProcessProbe {
public:
    bool is_running(std::string_view name) override;
};

}  // namespace dravin
