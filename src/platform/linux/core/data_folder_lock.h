#pragma once
// One program per application data folder. The folder's files are each loaded, changed and
// saved whole by one process; two processes on one folder would lose each other's saves and
// resume the same jobs twice. Every program that writes the folder holds an exclusive lock on
// a file in it for as long as it runs: flock on a descriptor opened close-on-exec, so the
// kernel drops it when the process dies (a kill leaves nothing to clean) and no child (a tool,
// the self-update's replace script or the release it starts) ever holds it.

#include <filesystem>
#include <string>

namespace dravin {

inline constexpr const char* data_folder_lock_name = "dravin.lock";

class DataFolderLock {
public:
    enum class State {
        Held,      // this process alone runs on the folder
        Unlocked,  // the folder's file system refuses locks: running without one
        InUse,     // another running program holds the folder
        Refused,   // the lock file cannot be used (a folder, a link, unreadable, …)
    };
    using LockCall = int (*)(int fd, int operation);

    // Takes the lock of `folder`, which must exist; the lock file is made when missing and is
    // never written. Never waits for the holder. `lock` is flock except in tests.
    static DataFolderLock take(const std::filesystem::path& folder, LockCall lock = nullptr);
    DataFolderLock() = default;
    ~DataFolderLock();
    DataFolderLock(DataFolderLock&& other) noexcept;
    DataFolderLock& operator=(DataFolderLock&& other) noexcept;
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    State state() const { return state_; }
    // Whether the program may run on the folder (Held or Unlocked).
    bool may_run() const { return state_ == State::Held || state_ == State::Unlocked; }
    // One line for standard error: why the program stops, or that it runs without the lock;
    // empty when the lock is held.
    const std::string& message() const { return message_; }

private:
    State state_ = State::Unlocked;
    std::string message_;
    int fd_ = -1;
};

}  // namespace dravin
