#pragma once
// Per-user protection of a secret kept in one of our files: only this user on this
// machine can read it back.

#include "common/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace dravin {

class DataProtection {
public:
    virtual ~DataProtection() = default;
    // The text to store in place of `plain`, in a form that `unprotect` can tell apart.
    // Blocking; any thread.
    virtual Result<std::string> protect(std::string_view plain) = 0;
    // The plain secret of a stored text. A text not in the protected form was stored plain by
    // an earlier release and is answered as it is; a protected one that cannot be opened
    // (another user's, damaged, no key) is none, never the stored text.
    virtual std::optional<std::string> unprotect(std::string_view stored) = 0;
};

}  // namespace dravin
