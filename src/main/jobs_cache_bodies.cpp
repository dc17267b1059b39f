#include "main/command_bodies.h"

#include "jobs/exports.h"
#include "jobs/ipa_cache.h"

namespace dravin {

void add_jobs_cache_bodies(CommandTable& table, Services& services, AppState& state)
{
    (void)state;  // the cache and exports commands take no lock of the shared state
    Services* s = &services;
    table.list_cached_ipas = [s] { return list_cached_ipas(*s); };
    table.get_cache_size = [s] { return get_cache_size(*s); };
    table.clear_cache = [s]() -> Result<Nothing> {
        if (auto cleared = clear_cache(*s); !cleared)
            return cleared.error();
        return Nothing{};
    };
    table.delete_cached_ipa = [s](CachedIpaInput input) -> Result<Nothing> {
        if (auto deleted = delete_cached_ipa(*s, input); !deleted)
            return deleted.error();
        return Nothing{};
    };
    table.get_exports_dir = [s] { return get_exports_dir(*s); };
    table.open_exports_folder = [s]() -> Result<Nothing> {
        if (auto opened = open_exports_dir(*s); !opened)
            return opened.error();
        return Nothing{};
    };
}

}  // namespace dravin
