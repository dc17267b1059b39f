#include "main/command_bodies.h"

#include "jobs/exports.h"
#include "jobs/ipa_cache.h"
#include "tools/device_queries.h"

namespace dravin {
namespace {

// The desktop's bus may take seconds to answer the opener's questions; the main thread
// never waits for them.
CommandTask<Nothing> open_exports_folder_task(Services& services)
{
    auto opened = co_await on_blocking_pool(services, [&services] { return open_exports_dir(services); });
    if (!opened)
        co_return opened.error();
    co_return Nothing{};
}

}  // namespace

CacheCommands jobs_cache_bodies(Services& services, AppState& state)
{
    (void)state;  // the cache and exports commands take no lock of the shared state
    Services* s = &services;
    return CacheCommands{
        .list_cached_ipas = [s] { return list_cached_ipas(*s); },
        .get_cache_size = [s] { return get_cache_size(*s); },
        .clear_cache = [s]() -> Result<Nothing> {
            if (auto cleared = clear_cache(*s); !cleared)
                return cleared.error();
            return Nothing{};
        },
        .delete_cached_ipa = [s](CachedIpaInput input) -> Result<Nothing> {
            if (auto deleted = delete_cached_ipa(*s, input); !deleted)
                return deleted.error();
            return Nothing{};
        },
        .get_exports_dir = [s] { return get_exports_dir(*s); },
        .open_exports_folder = [s] { return open_exports_folder_task(*s); },
    };
}

}  // namespace dravin
