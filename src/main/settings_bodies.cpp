#include "main/command_bodies.h"

#include "shell/cache_index.h"
#include "shell/keychain_passphrase.h"
#include "shell/settings_file.h"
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
    return SettingsCommands{
        .get_settings = [s] { return load_settings(*s); },
        .save_settings = [s](AppSettings settings) { return nothing_or(save_settings(*s, std::move(settings))); },
        .get_ipatool_random_passphrase = [s]() -> CommandTask<std::string> {
            co_return co_await on_blocking_pool(*s, [s] { return get_ipatool_random_passphrase(*s); });
        },
        .regenerate_ipatool_random_passphrase = [s] { return regenerate_ipatool_random_passphrase(*s); },
        .list_action_history = [s]() -> CommandTask<std::vector<ActionHistoryEntry>> {
            co_return co_await on_blocking_pool(*s, [s] { return list_action_history(*s); });
        },
    };
}

}  // namespace dravin
