#pragma once
// Which of the framework's own plugin commands ("plugin:window|minimize") the page may call.
// The list follows from the one capability the program grants the window `main` for its own
// content; the program's own commands are never looked up here.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dravin {

enum class ExecutionContext { Local, Remote };

struct PermissionGrant {
    std::vector<std::string> window_patterns;  // glob patterns over window labels
    std::vector<std::string> webview_patterns;
    ExecutionContext context = ExecutionContext::Local;
    // No grant of this program carries a scope.
};

class PagePermissions {
public:
    // Resolves the program's capability against the framework's permission sets.
    static PagePermissions resolve();

    // Key → grants, in byte order of the keys.
    const std::map<std::string, std::vector<PermissionGrant>>& allowed_commands() const { return allowed_; }
    const std::map<std::string, std::vector<PermissionGrant>>& denied_commands() const { return denied_; }
    // Off: the program's own commands go straight to its dispatcher.
    bool checks_application_commands() const { return false; }

    bool is_allowed(std::string_view key, std::string_view window_label, ExecutionContext context) const;

private:
    std::map<std::string, std::vector<PermissionGrant>> allowed_;
    std::map<std::string, std::vector<PermissionGrant>> denied_;
};

// "plugin:" + plugin + "|" + command.
std::string plugin_command_key(std::string_view plugin, std::string_view command);

// Shell-style glob: "*" any run, "?" one character, everything else literal.
bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace dravin
