#pragma once
// A reversible stand-in for per-user data protection: the stored form is a marker and the
// reversed text, so a test can tell a protected value from a plain one at a glance.

#include "platform/data_protection.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

namespace dravin {

class FakeDataProtection final : public DataProtection {
public:
    static constexpr std::string_view marker = "fake-protected:";

    Result<std::string> protect(std::string_view plain) override
    {
        std::lock_guard lock(lock_);
        if (protect_failure_)
            return fail(*protect_failure_);
        return std::string(marker) + reversed(plain);
    }

    std::optional<std::string> unprotect(std::string_view stored) override
    {
        std::lock_guard lock(lock_);
        if (!stored.starts_with(marker))
            return std::string(stored);
        if (cannot_unprotect_)
            return std::nullopt;
        return reversed(stored.substr(marker.size()));
    }

    static std::string protected_form(std::string_view plain) { return std::string(marker) + reversed(plain); }

    void fail_protect(std::string text)
    {
        std::lock_guard lock(lock_);
        protect_failure_ = std::move(text);
    }
    // Protected values read as if they came from another user's account.
    void lose_key()
    {
        std::lock_guard lock(lock_);
        cannot_unprotect_ = true;
    }

private:
    static std::string reversed(std::string_view text) { return std::string(text.rbegin(), text.rend()); }

    std::mutex lock_;
    std::optional<std::string> protect_failure_;
    bool cannot_unprotect_ = false;
};

}  // namespace dravin
