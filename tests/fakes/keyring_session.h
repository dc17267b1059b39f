#pragma once
// Runs a shell script inside a private D-Bus session with a throwaway, unlocked gnome-keyring:
// the Secret Service a desktop user has, without touching the real user's keyrings.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/wait.h>

namespace dravin {

inline std::string shell_quote(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

inline std::string keyring_session_variables(const std::filesystem::path& scratch)
{
    namespace fs = std::filesystem;
    const fs::path home = scratch / "keyring-home";
    fs::create_directories(home / "data");
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    return "env HOME=" + shell_quote(home.string()) + " XDG_DATA_HOME=" + shell_quote((home / "data").string()) +
           " XDG_RUNTIME_DIR=" + shell_quote((home / "run").string()) +
           " XDG_CONFIG_HOME=" + shell_quote((home / "config").string());
}

inline constexpr const char* keyring_unlock = "echo -n pw | gnome-keyring-daemon --unlock --components=secrets "
                                              ">/dev/null 2>&1 || exit 97; ";

// A program that runs the words after it inside the keyring session of `scratch` (the one
// run_in_keyring_session uses): for a harness that must live while the test talks to it.
inline std::filesystem::path keyring_session_launcher(const std::filesystem::path& scratch)
{
    namespace fs = std::filesystem;
    fs::path launcher = scratch / "in-keyring-session.sh";
    {
        std::ofstream file(launcher);
        file << "#!/bin/bash\nexec " << keyring_session_variables(scratch) << " dbus-run-session -- bash -c "
             << shell_quote(std::string(keyring_unlock) + "exec \"$@\"") << " keyring \"$@\"\n";
    }
    fs::permissions(launcher, fs::perms::owner_all, fs::perm_options::replace);
    return launcher;
}

// As keyring_session_launcher, and first writes the pid of the keyring daemon that serves the
// session to `pid_file` (asked of the bus: the owner of the Secret Service's name), so that a
// test can stop that one daemon by its pid.
inline std::filesystem::path keyring_session_launcher_telling_pid(const std::filesystem::path& scratch,
                                                                  const std::filesystem::path& pid_file)
{
    namespace fs = std::filesystem;
    fs::path launcher = scratch / "in-keyring-session-pid.sh";
    // The daemon claims the name a moment after its unlock returns.
    const std::string part = shell_quote(pid_file.string() + ".part");
    const std::string tell_pid =
        "for try in $(seq 100); do gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null | sed -n 's/^(uint32 \\([0-9]*\\),)$/\\1/p' > " +
        part + " && [ -s " + part + " ] && break; sleep 0.1; done; [ -s " + part + " ] || exit 96; mv " + part + " " +
        shell_quote(pid_file.string()) + "; ";
    {
        std::ofstream file(launcher);
        file << "#!/bin/bash\nexec " << keyring_session_variables(scratch) << " dbus-run-session -- bash -c "
             << shell_quote(std::string(keyring_unlock) + tell_pid + "exec \"$@\"") << " keyring \"$@\"\n";
    }
    fs::permissions(launcher, fs::perms::owner_all, fs::perm_options::replace);
    return launcher;
}

// The keyring's files go under `scratch`. Answers the script's exit status; 97 when the
// keyring could not be started.
inline int run_in_keyring_session(const std::filesystem::path& scratch, const std::string& script)
{
    std::string command = keyring_session_variables(scratch) + " dbus-run-session -- bash -c " +
                          shell_quote(std::string(keyring_unlock) + script);
    int status = std::system(command.c_str());
    if (status == -1)
        return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace dravin
