#include "catalog/self_update_install.h"

#include "catalog/update_folder.h"
#include "common/unicode_text.h"
#include "common/version_rules.h"
#include "platform/application.h"
#include "platform/update_trust.h"
#include "runtime/main_thread.h"
#include "runtime/runtime.h"
#include "tools/device_queries.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>

namespace dravin {
namespace {

Result<void> newer_than_running(const VerifiedRelease& release)
{
    std::string running = app_version_info().version;
    if (compare_versions(release.version(), running) != std::strong_ordering::greater)
        return fail(fill_placeholder(fill_placeholder(release_not_newer_text, release.version()), running));
    return {};
}

// Which road a checked release takes, and its start; the failure is the text to answer.
Result<void> start_release(Services& services, VerifiedRelease& release, const std::filesystem::path& path)
{
    UpdateLauncher& launcher = *services.update_launcher;
    if (is_installer_file(path)) {
        auto folder = path.parent_path();
        if (folder.empty())
            folder = ".";
        if (auto started = launcher.start_installer(release, folder); !started)
            return fail(fill_placeholder(installer_start_failed_text, started.error_text()));
        return {};
    }
    auto current = launcher.current_executable();
    if (!current)
        return current.error();
    // A folder that cannot take the new file (the package's, owned by root) would leave the
    // user with no program at all once this one ends.
    if (auto replaceable = launcher.check_replaceable(*current); !replaceable)
        return fail(fill_placeholder(replacement_start_failed_text, replaceable.error_text()));
    auto folder = private_update_dir(services);
    if (!folder)
        return folder.error();
    auto plan = launcher.prepare_replacement(release, *folder);
    if (!plan)
        return plan.error();
    if (auto started = launcher.start_replacement(*plan, *current); !started)
        return fail(fill_placeholder(replacement_start_failed_text, started.error_text()));
    return {};
}

}  // namespace

bool is_installer_file(const std::filesystem::path& path)
{
    // filesystem's stem() already treats a lone leading dot as part of the name.
    std::string stem = path.filename().stem().string();
    for (char& c : stem) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return stem.find("setup") != std::string::npos;
}

asio::awaitable<Result<Nothing>> install_downloaded_update(Services& services, AppState& state, std::string path)
{
    (void)state;
    std::filesystem::path file(path);
    auto exists = [&file] {
        std::error_code error;
        (void)std::filesystem::status(file, error);
        return !error;
    };
    if (!co_await on_blocking_pool(services, exists))
        co_return fail(update_file_missing_text);
    if (!services.update_trust || !services.update_launcher)
        co_return fail(unsigned_release_text);

    auto check_and_start = [&services, &file]() -> Result<void> {
        auto release = services.update_trust->verify(file);
        if (!release)
            return release.error();
        if (auto newer = newer_than_running(**release); !newer)
            return newer;
        return start_release(services, **release, file);
    };
    if (auto started = co_await on_blocking_pool(services, check_and_start); !started)
        co_return started.error();

    // The started release must be able to replace us: end the program, as quitting from the
    // tray would, but without finishing jobs, so their pending records are resumed next time.
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(400));
    co_await pause.async_wait(asio::use_awaitable);
    if (services.main_thread && services.application) {
        Application* application = services.application;
        services.main_thread->post([application] { application->exit(0); });
    }
    // The command never answers: the program is ending.
    asio::steady_timer until_exit(co_await asio::this_coro::executor, asio::steady_timer::duration::max());
    co_await until_exit.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return Nothing{};
}

}  // namespace dravin
