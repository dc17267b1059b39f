#include "platform/linux/core/secret_service_store.h"

// For the path search (secret-paths.h): "unstable" by name, unchanged since libsecret 0.7, and
// what the library's own lookup runs on.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

namespace dravin {
namespace {

// Matched by attributes alone, so an item stays readable if the schema name changes.
const SecretSchema& dravin_schema()
{
    static const SecretSchema schema = {
        "app.brevano.dravin.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return schema;
}

// GError messages name the bus or the keyring, never the secret.
std::string store_failure_text(GError* error)
{
    std::string text = "Ошибка хранилища паролей: ";
    text += error && error->message ? error->message : "unknown failure";
    if (error)
        g_error_free(error);
    return text;
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string service) : service_(std::move(service)) {}

// A lookup also answers nothing when the item sits in a locked collection whose unlock prompt
// was dismissed or could not be shown. Callers make a new key on "not found", which would
// replace the one in use once the keyring is unlocked, so only a search that finds no item at
// all (locked ones included, without prompting) is a definite "not found".
CredentialStore::Entry SecretServiceStore::missing_or_locked(const std::string& user)
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service)
        return {Lookup::Failed, {}, store_failure_text(error)};
    GHashTable* attributes =
        secret_attributes_build(&dravin_schema(), "service", service_.c_str(), "username", user.c_str(), nullptr);
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    // Paths only: neither unlocks nor prompts.
    gboolean searched = secret_service_search_for_dbus_paths_sync(service, &dravin_schema(), attributes, nullptr,
                                                                  &unlocked, &locked, &error);
    const bool exists = (unlocked && unlocked[0]) || (locked && locked[0]);
    g_strfreev(unlocked);
    g_strfreev(locked);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    if (!searched || error)
        return {Lookup::Failed, {}, store_failure_text(error)};
    if (exists)
        return {Lookup::Failed, {}, locked_store_text};
    return {Lookup::NotFound, {}, {}};
}

CredentialStore::Entry SecretServiceStore::get(std::string_view user)
{
    const std::string name(user);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(&dravin_schema(), nullptr, &error, "service", service_.c_str(),
                                                "username", name.c_str(), nullptr);
    if (error)
        return {Lookup::Failed, {}, store_failure_text(error)};
    if (!secret)
        return missing_or_locked(name);
    Entry entry{Lookup::Found, std::string(secret), {}};
    secret_password_free(secret);
    return entry;
}

Result<void> SecretServiceStore::set(std::string_view user, std::string_view secret)
{
    const std::string name(user);
    const std::string value(secret);
    const std::string label = service_ + ": " + name;
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(&dravin_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 value.c_str(), nullptr, &error, "service", service_.c_str(),
                                                 "username", name.c_str(), nullptr);
    if (!stored || error)
        return fail(store_failure_text(error));
    return {};
}

Result<void> SecretServiceStore::remove(std::string_view user)
{
    const std::string name(user);
    GError* error = nullptr;
    secret_password_clear_sync(&dravin_schema(), nullptr, &error, "service", service_.c_str(), "username",
                               name.c_str(), nullptr);
    if (error)
        return fail(store_failure_text(error));
    return {};
}

}  // namespace dravin
