/*
 * Makes sure the data folder exists, then tries to lock it, retrying for a limited time while
 * another program holds it. The caller goes on only with a returned lock, which it must keep for
 * as long as the folder is to stay locked.
 */
#include "main/data_folder_guard.h"

#include "shell/app_data_folder.h"

#include <cstdio>
#include <string>
#include <thread>

namespace dravin {
namespace {

constexpr std::chrono::milliseconds retry_pause{100};

void say(std::string_view program, const std::string& line)
{
    // The precision bounds the print, since a string_view need not end in a null character.
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(), line.c_str());
    std::fflush(stderr);
}

}  // namespace

std::optional<DataFolderLock> guard_data_folder(Environment& environment, std::string_view program,
                                                std::chrono::milliseconds wait)
{
    auto folder = environment.app_data_dir();
    if (!folder) {
        say(program, "no data folder (" + folder.error_text() + "); running without its lock");
        // An engaged optional holding a default lock, so the caller goes on; nullopt would stop
        // it.
        return DataFolderLock{};
    }
    // An existing folder is left as it is.
    if (auto made = create_private_folder(*folder); !made) {
        say(program, "cannot make the data folder \"" + folder->string() + "\": " + made.error_text());
        return std::nullopt;
    }
    DataFolderLock lock = DataFolderLock::take(*folder);
    // The first attempt is already made, so a wait of zero means no retry.
    const auto give_up = std::chrono::steady_clock::now() + wait;
    while (lock.state() == DataFolderLock::State::InUse && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(retry_pause);
        lock = DataFolderLock::take(*folder);
    }
    // Printed after the loop, so that repeated attempts do not repeat the line.
    if (!lock.message().empty())
        say(program, lock.message());
    if (!lock.may_run())
        return std::nullopt;
    return lock;
}

}  // namespace dravin
