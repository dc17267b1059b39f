#pragma once
// How this operating system names programs, joins search paths, and which variables the
// outside tools get from the runner beyond PATH and HOME.

#include <array>
#include <string_view>

namespace dravin {

struct ChildVariable {
    std::string_view name;
    std::string_view value;
};

#if defined(_WIN32)
inline constexpr std::string_view executable_suffix = ".exe";
inline constexpr char path_list_separator = ';';
inline constexpr std::array<ChildVariable, 0> app_store_client_variables{};
inline constexpr std::array<std::string_view, 0> app_store_client_removed_variables{};
#else
inline constexpr std::string_view executable_suffix = "";
inline constexpr char path_list_separator = ':';
// Set for every run of the App Store client, and only for those. Whenever a D-Bus session
// bus answers, the stock client keeps its account in the desktop's Secret Service (a first
// run may even pop up a keyring dialog), where the per-account copies cannot see it; with no
// bus it uses its file keyring under $HOME/.ipatool. Nothing can ever listen below /dev/null,
// and an empty or unset address would make the client look for the desktop's bus by itself.
inline constexpr std::array app_store_client_variables{
    ChildVariable{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/dravin-no-session-bus"},
};
// Taken away from every run of the App Store client: given either, a newer client (2.7) moves
// its folder from $HOME/.ipatool to $XDG_STATE_HOME/ipatool or $XDG_DATA_HOME/ipatool, away
// from the folder whose files Dravin copies per Apple ID.
inline constexpr std::array<std::string_view, 2> app_store_client_removed_variables{"XDG_STATE_HOME", "XDG_DATA_HOME"};
#endif

}  // namespace dravin
