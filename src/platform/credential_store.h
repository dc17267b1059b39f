#pragma once
// Reads and writes secrets of the service "Dravin". Blocking; call it from the blocking pool
// or a synchronous command.

#include "common/result.h"

#include <string>
#include <string_view>

namespace dravin {

class CredentialStore {
public:
    enum class Lookup { Found, NotFound, Failed };
    struct Entry {
        Lookup lookup;
        std::string value;  // the secret when Found
        std::string error;  // the store's text when Failed
    };
    virtual ~CredentialStore() = default;
    virtual Entry get(std::string_view user) = 0;
    virtual Result<void> set(std::string_view user, std::string_view secret) = 0;
    virtual Result<void> remove(std::string_view user) = 0;
};

// Every failure text of a store begins with this, whatever the platform says after it, so a
// caller can tell a store that did not answer from a value that was refused.
inline constexpr std::string_view store_failure_prefix = "Ошибка хранилища паролей: ";

inline bool is_store_failure(std::string_view text) { return text.starts_with(store_failure_prefix); }

}  // namespace dravin
