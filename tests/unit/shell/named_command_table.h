/*
 * Builds a CommandTable whose slots need no hand-written bodies. Named carries a slot's name and
 * converts itself to whatever Body type the slot has; the body it yields asks NamedFailure for a
 * failed answer of the slot's return type, either a plain Result or a CommandTask. A test takes
 * the table from named_table, overwrites slots as it likes and moves it into a dispatcher.
 */
#pragma once
// A command table with every slot given, each body failing with its own slot's name, so a
// reply shows which slot ran. Tests and benchmarks replace the slots they care about.

#include "shell/command_table.h"

#include <string>

namespace dravin::testing {

// A body of any slot that fails with the slot's name, so a reply shows which slot ran.
template <class Answer>
struct NamedFailure;
// The primary template has no definition, so a slot whose answer is neither a Result nor a
// CommandTask does not compile until it gets a specialization of its own.
template <class Value>
struct NamedFailure<Result<Value>> {
    static Result<Value> make(std::string name) { return fail(std::move(name)); }
};
template <class Value>
struct NamedFailure<CommandTask<Value>> {
    // The name is taken by value because a coroutine keeps its parameters in its own frame. A
    // reference could dangle if the task ran after the caller's string was gone.
    static CommandTask<Value> make(std::string name) { co_return fail(std::move(name)); }
};

// Converts to any slot's type: the compiler deduces Answer and Params from the field being
// initialized, so one short initializer serves slots with different signatures.
struct Named {
    const char* name;
    template <class Answer, class... Params>
    operator Body<Answer(Params...)>() const
    {
        // The lambda copies the name into a string and ignores its arguments. It is not a
        // coroutine itself; it passes the name on to make, so a task it returns does not depend on
        // the lambda's captures staying alive.
        return [name = std::string(name)](Params...) { return NamedFailure<Answer>::make(name); };
    }
};

// Every slot given, each answering with its own name.
inline CommandTable named_table()
{
    // The groups are given by position, so they follow the order in which CommandTable takes them,
    // and C++ requires the named fields inside a group to follow their declaration order. A new
    // slot needs its line here, with the string equal to the command's name, because the
    // dispatcher test compares the two.
    return CommandTable{
        SettingsCommands{
            .get_settings = Named{"get_settings"},
            .save_settings = Named{"save_settings"},
            .get_ipatool_random_passphrase = Named{"get_ipatool_random_passphrase"},
            .regenerate_ipatool_random_passphrase = Named{"regenerate_ipatool_random_passphrase"},
            .list_action_history = Named{"list_action_history"},
        },
        DeviceCommands{
            .list_connected_devices = Named{"list_connected_devices"},
            .select_device = Named{"select_device"},
            .get_device_info = Named{"get_device_info"},
            .trust_device = Named{"trust_device"},
            .list_installed_apps = Named{"list_installed_apps"},
            .reverse_backup = Named{"reverse_backup"},
        },
        JobCommands{
            .enqueue_catalog_install = Named{"enqueue_catalog_install"},
            .enqueue_catalog_export = Named{"enqueue_catalog_export"},
            .enqueue_local_install = Named{"enqueue_local_install"},
            .enqueue_open_exports_folder = Named{"enqueue_open_exports_folder"},
            .list_install_jobs = Named{"list_install_jobs"},
            .cancel_install_job = Named{"cancel_install_job"},
            .retry_install_job = Named{"retry_install_job"},
        },
        AccountCommands{
            .login_apple = Named{"login_apple"},
            .logout_apple = Named{"logout_apple"},
            .get_auth_status = Named{"get_auth_status"},
            .switch_apple_account = Named{"switch_apple_account"},
            .remove_apple_account = Named{"remove_apple_account"},
        },
        CacheCommands{
            .list_cached_ipas = Named{"list_cached_ipas"},
            .get_cache_size = Named{"get_cache_size"},
            .clear_cache = Named{"clear_cache"},
            .delete_cached_ipa = Named{"delete_cached_ipa"},
            .get_exports_dir = Named{"get_exports_dir"},
            .open_exports_folder = Named{"open_exports_folder"},
        },
        CatalogCommands{
            .fetch_catalog = Named{"fetch_catalog"},
            .fetch_app_info = Named{"fetch_app_info"},
            .resolve_catalog_install = Named{"resolve_catalog_install"},
            .probe_account_restore_for_app = Named{"probe_account_restore_for_app"},
            .probe_account_restore_catalog = Named{"probe_account_restore_catalog"},
        },
        UpdateCommands{
            .check_for_update = Named{"check_for_update"},
            .download_update = Named{"download_update"},
            .install_downloaded_update = Named{"install_downloaded_update"},
        },
    };
}

}  // namespace dravin::testing
