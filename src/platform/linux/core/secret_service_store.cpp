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
    std::string text(store_failure_prefix);
    text += error && error->message ? error->message : "unknown failure";
    if (error)
        g_error_free(error);
    return text;
}

// libsecret's blocking calls each run in a main context of their own that is gone when they
// return. Its item proxies post their clean-up to the context they were made in when they go,
// so every lookup made that way left its clean-up behind for good (about 1.3 KB a lookup), and
// the lookup's own path also keeps the reply it decoded. A read therefore finds the item, then
// loads its secret through an item proxy made in a context of ours, which is drained before
// the read returns.
class OwnContext {
public:
    OwnContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~OwnContext()
    {
        while (g_main_context_pending(context_))
            g_main_context_iteration(context_, FALSE);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    OwnContext(const OwnContext&) = delete;
    OwnContext& operator=(const OwnContext&) = delete;

    // Starts an asynchronous call with `start(callback, data)` and runs the context until it
    // has answered; the caller owns the result.
    template <class Start>
    GAsyncResult* wait(Start start)
    {
        GAsyncResult* result = nullptr;
        start(&OwnContext::on_ready, &result);
        while (!result)
            g_main_context_iteration(context_, TRUE);
        return result;
    }

private:
    static void on_ready(GObject*, GAsyncResult* result, gpointer data)
    {
        *static_cast<GAsyncResult**>(data) = G_ASYNC_RESULT(g_object_ref(result));
    }

    GMainContext* context_;
};

struct FoundPaths {
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    ~FoundPaths()
    {
        g_strfreev(unlocked);
        g_strfreev(locked);
    }
    const gchar* first_unlocked() const { return unlocked && unlocked[0] ? unlocked[0] : nullptr; }
    bool any_locked() const { return locked && locked[0]; }
};

// The secret of the item at `path`, through a proxy made in a context of ours.
CredentialStore::Entry load_item_secret(SecretService* service, const gchar* path)
{
    OwnContext context;
    GError* error = nullptr;
    GAsyncResult* made = context.wait([&](GAsyncReadyCallback ready, gpointer data) {
        secret_item_new_for_dbus_path(service, path, SECRET_ITEM_NONE, nullptr, ready, data);
    });
    SecretItem* item = secret_item_new_for_dbus_path_finish(made, &error);
    g_object_unref(made);
    if (!item)
        return {CredentialStore::Lookup::Failed, {}, store_failure_text(error)};
    GAsyncResult* loaded = context.wait(
        [&](GAsyncReadyCallback ready, gpointer data) { secret_item_load_secret(item, nullptr, ready, data); });
    gboolean ok = secret_item_load_secret_finish(item, loaded, &error);
    g_object_unref(loaded);
    SecretValue* value = ok ? secret_item_get_secret(item) : nullptr;
    g_object_unref(item);
    if (!ok)
        return {CredentialStore::Lookup::Failed, {}, store_failure_text(error)};
    // A locked item answers no secret; its unlock prompt was dismissed or could not be shown.
    if (!value)
        return {CredentialStore::Lookup::Failed, {}, locked_store_text};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    CredentialStore::Entry entry{CredentialStore::Lookup::Found, std::string(bytes, length), {}};
    secret_value_unref(value);
    return entry;
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string service) : service_(std::move(service)) {}

// A search answers nothing for an item of a locked collection whose unlock prompt was
// dismissed or could not be shown. Callers make a new key on "not found", which would replace
// the one in use once the keyring is unlocked, so only a search that finds no item at all
// (locked ones included) is a definite "not found".
CredentialStore::Entry SecretServiceStore::get(std::string_view user)
{
    const std::string name(user);
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service)
        return {Lookup::Failed, {}, store_failure_text(error)};
    GHashTable* attributes =
        secret_attributes_build(&dravin_schema(), "service", service_.c_str(), "username", name.c_str(), nullptr);
    FoundPaths found;
    gboolean searched = secret_service_search_for_dbus_paths_sync(service, &dravin_schema(), attributes, nullptr,
                                                                  &found.unlocked, &found.locked, &error);
    g_hash_table_unref(attributes);
    Entry entry{Lookup::NotFound, {}, {}};
    if (!searched || error) {
        entry = {Lookup::Failed, {}, store_failure_text(error)};
    } else if (const gchar* path = found.first_unlocked()) {
        entry = load_item_secret(service, path);
    } else if (found.any_locked()) {
        // Asks the desktop to unlock the collection (a prompt), as a lookup always did.
        // Asynchronously in a context of ours, for the same reason as the reads: the blocking
        // form leaves its clean-up behind.
        gchar** unlocked = nullptr;
        {
            OwnContext context;
            GAsyncResult* done = context.wait([&](GAsyncReadyCallback ready, gpointer data) {
                secret_service_unlock_dbus_paths(service, const_cast<const gchar**>(found.locked), nullptr, ready,
                                                 data);
            });
            secret_service_unlock_dbus_paths_finish(service, done, &unlocked, &error);
            g_object_unref(done);
        }
        if (error)
            g_clear_error(&error);
        if (unlocked && unlocked[0])
            entry = load_item_secret(service, unlocked[0]);
        else
            entry = {Lookup::Failed, {}, locked_store_text};
        g_strfreev(unlocked);
    }
    g_object_unref(service);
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
