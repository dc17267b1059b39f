#pragma once
// The credential store on Linux: the desktop's Secret Service (gnome-keyring, KWallet)
// through libsecret. Items carry the attributes service and username.

#include "platform/credential_store.h"

#include <string>

namespace dravin {

// The failure of a lookup whose item exists but stays locked.
inline constexpr const char* locked_store_text = "Ошибка хранилища паролей: связка ключей заблокирована";

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(std::string service = "Dravin");

    // Blocking D-Bus calls; any thread. An entry that exists but stays locked is Failed,
    // never NotFound.
    Entry get(std::string_view user) override;
    Result<void> set(std::string_view user, std::string_view secret) override;
    // Removing an entry that does not exist succeeds.
    Result<void> remove(std::string_view user) override;

private:
    std::string service_;
};

}  // namespace dravin
