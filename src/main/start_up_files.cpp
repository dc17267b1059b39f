#include "main/start_up_files.h"

#include "common/atomic_file.h"
#include "platform/environment.h"
#include "tools/account_session.h"
#include "tools/client_folder_owner.h"
#include "tools/session_files.h"

#include <array>
#include <string_view>

namespace dravin {
namespace {

namespace fs = std::filesystem;

// The files written atomically into each folder.
constexpr std::array<std::string_view, 3> data_files{"cache.json", "settings.json", "window.json"};
constexpr std::array<std::string_view, 2> session_files{"account", "cookies"};

void tidy_account_copies(const fs::path& accounts)
{
    remove_interrupted_writes(accounts, session_files);
    std::error_code error;
    for (fs::directory_iterator it(accounts, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error))
            remove_interrupted_writes(it->path(), session_files);
    }
}

}  // namespace

void tidy_files_at_start(const Services& services)
{
    if (auto data = services.environment->app_data_dir()) {
        remove_interrupted_writes(*data, data_files);
        tidy_account_copies(*data / "accounts");
    }
    // Restores write the copies' files into the client's folder the same way.
    if (auto client = ipatool_home_dir(services))
        remove_interrupted_writes(*client, session_files);
    // A run killed while it changed the client's folder left it to an unknown owner, or to
    // another account than the active one: the active account's copy goes back in.
    (void)settle_client_folder(services, read_cached_active_account(services));
}

}  // namespace dravin
