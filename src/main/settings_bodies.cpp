#include "main/command_bodies.h"

#include "shell/cache_index.h"
#include "shell/keychain_passphrase.h"
#include "shell/settings_file.h"
#include "shell/store_calls.h"
#include "tools/device_queries.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace dravin {
namespace {

Result<Nothing> nothing_or(Result<void> result)
{
    if (!result)
        return result.error();
    return Nothing{};
}

// Keeps get_settings in order with the saves: a read goes straight to the file only while the
// store lane is busy (waiting behind it is what hurts) and no save waits there, and a save
// writes only once the direct reads asked before it have read. Commands start in the order
// they were asked, so begin_* sees that order.
class SettingsOrder {
public:
    bool begin_direct_read(const Services& services)
    {
        if (!services.runtime || services.runtime->store_lane().waiting() == 0)
            return false;  // the lane answers at once, in order
        std::lock_guard guard(lock_);
        if (pending_saves_ > 0)
            return false;
        ++direct_reads_;
        return true;
    }
    void end_direct_read()
    {
        {
            std::lock_guard guard(lock_);
            --direct_reads_;
        }
        read_.notify_all();
    }
    void begin_save()
    {
        std::lock_guard guard(lock_);
        ++pending_saves_;
    }
    // On the store lane: a direct read takes a file read, never a store call, so this is short.
    void wait_for_direct_reads()
    {
        std::unique_lock guard(lock_);
        read_.wait(guard, [this] { return direct_reads_ == 0; });
    }
    void end_save()
    {
        std::lock_guard guard(lock_);
        --pending_saves_;
    }

private:
    std::mutex lock_;
    std::condition_variable read_;
    int pending_saves_ = 0;
    int direct_reads_ = 0;
};

}  // namespace

SettingsCommands settings_bodies(Services& services, AppState& state)
{
    (void)state;
    Services* s = &services;
    auto order = std::make_shared<SettingsOrder>();
    // Settings are read and written on the store lane where the credential store is asked: a
    // load opens the custom passphrase and a save may make the random key. Being one queue,
    // the lane keeps the order the commands were asked in, as the main thread did.
    return SettingsCommands{
        .get_settings = [s, order]() -> CommandTask<AppSettings> {
            // The usual read (no custom passphrase to open) needs no store and never waits
            // behind a store call, unless a save asked before it has yet to be written.
            if (order->begin_direct_read(*s)) {
                auto plain = co_await on_blocking_pool(*s, [s] { return load_settings_unless_store_needed(*s); });
                order->end_direct_read();
                if (!plain)
                    co_return plain.error();
                if (*plain)
                    co_return std::move(**plain);
            }
            co_return co_await on_store_lane(*s, [s] { return load_settings(*s); });
        },
        .save_settings = [s, order](AppSettings settings) -> CommandTask<Nothing> {
            order->begin_save();
            auto save = [s, order, &settings] {
                order->wait_for_direct_reads();
                auto saved = nothing_or(save_settings(*s, std::move(settings)));
                order->end_save();
                return saved;
            };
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
