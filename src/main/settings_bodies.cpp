#include "main/command_bodies.h"

#include "shell/cache_index.h"
#include "shell/keychain_passphrase.h"
#include "shell/settings_file.h"
#include "shell/store_calls.h"
#include "tools/device_queries.h"

namespace dravin {
namespace {

Result<Nothing> nothing_or(Result<void> result)
{
    if (!result)
        return result.error();
    return Nothing{};
}

}  // namespace

SettingsCommands settings_bodies(Services& services, AppState& state)
{
    (void)state;
    Services* s = &services;
    // Settings are read and written on the store lane: a load opens the custom passphrase
    // and a save may make the random key, both through the credential store.
    return SettingsCommands{
        .get_settings = [s]() -> CommandTask<AppSettings> {
            co_return co_await on_store_lane(*s, [s] { return load_settings(*s); });
        },
        .save_settings = [s](AppSettings settings) -> CommandTask<Nothing> {
            auto save = [s, &settings] { return nothing_or(save_settings(*s, std::move(settings))); };
            co_return co_await on_store_lane(*s, save);
        },
        .get_ipatool_random_passphrase = [s]() -> CommandTask<std::string> {
            co_return co_await on_store_lane(*s, [s] { return get_ipatool_random_passphrase(*s); });
        },
        .regenerate_ipatool_random_passphrase = [s]() -> CommandTask<std::string> {
            co_return co_await on_store_lane(*s, [s] { return regenerate_ipatool_random_passphrase(*s); });
        },
        .list_action_history = [s]() -> CommandTask<std::vector<ActionHistoryEntry>> {
            co_return co_await on_blocking_pool(*s, [s] { return list_action_history(*s); });
        },
    };
}

}  // namespace dravin
