#pragma once
// Where the outside tools are: the resource folder first, then `lib/` under the current
// folder and its parent (only when nobody else can change the file), then the program
// search path.

#include "common/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dravin {

class Environment;

// Built anew by every operation that runs a tool. Paths are lossy UTF-8 texts.
struct ToolPaths {
    std::string ipatool;
    std::string ideviceinfo;
    std::string ideviceinstaller;
    std::string idevicepair;
    // The client's companion, only when a file of that name was found in one of its places:
    // the stock client starts none.
    std::optional<std::string> anisette;
};

// What an operation runs: the device tools alone (the Devices page works before the App Store
// client is installed), or the App Store client as well.
enum class ToolsNeeded { DeviceTools, AppStoreClient };

struct ToolLookupPlaces {
    std::filesystem::path resource_dir;        // the tools folder of the installation
    std::filesystem::path current_dir;         // empty when it cannot be read
    std::optional<std::string> path_variable;  // the program search path
};

ToolLookupPlaces tool_lookup_places(Environment& environment);

// `tool` is the bare name without the platform's suffix ("ipatool"). Never fails: when no
// candidate exists the answer is the bare file name, and starting it will fail.
std::string resolve_tool_path(const ToolLookupPlaces& places, std::string_view tool);

// Resolves all five tools. When the App Store client is needed, fails when it does not exist
// or a companion was found that is not a regular file; the device tools are checked only when
// they run.
Result<ToolPaths> resolve_tool_paths(Environment& environment, ToolsNeeded needed);
Result<ToolPaths> resolve_tool_paths(const ToolLookupPlaces& places, ToolsNeeded needed);

// PATH for a child: the tool's folder, then the inherited elements, none of them empty.
// None when the process has no PATH (the child then inherits the environment as it is).
std::optional<std::string> child_path_env(std::string_view tool_path, const std::optional<std::string>& inherited);

// Whether the path names the App Store client: its file name is the client's, as every path
// the lookup answers for it is. Its runs and its failure texts follow their own rules.
bool is_app_store_client(std::string_view tool_path);

// The tool's file name for messages; "Компонент" when the path has none or it is not UTF-8.
std::string tool_display_name(std::string_view tool_path);

}  // namespace dravin
