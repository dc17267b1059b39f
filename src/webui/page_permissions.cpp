/*
 * Turns the page's list of permissions into a map from command keys to grants, and answers whether
 * a window may call a command. resolve walks capability_permissions, expand_permission breaks each
 * entry down into plugin and command pairs with the tables here, and plugin_command_key joins them
 * into the key that the page sends as its command. is_allowed then only looks up that key and
 * compares context and window label. A command that no permission names has no entry and is
 * therefore refused.
 */
#include "webui/page_permissions.h"

#include <array>
#include <cassert>
#include <span>

namespace dravin {
namespace {

// A permission set of the framework, as its manifest names it.
struct PermissionSet {
    // The two names differ for the core sets: permissions use "core:window", while command keys
    // use only "window".
    std::string_view manifest;  // "core:window", "dialog"
    std::string_view plugin;    // "window", "dialog"
    std::span<const std::string_view> default_commands;
};

constexpr std::string_view app_default[] = {
    "bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
    "toolkit_version", "version",
};
constexpr std::string_view event_default[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view image_default[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view menu_default[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
    "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
    "text",
};
constexpr std::string_view path_default[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
};
constexpr std::string_view resources_default[] = {"close"};
constexpr std::string_view tray_default[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
};
constexpr std::string_view webview_default[] = {
    "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size",
};
// The window's default set reads state only; the setters the page needs come one by one.
constexpr std::string_view window_default[] = {
    "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
    "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title",
};
// This set is not granted as a whole: the capability lists only "dialog:allow-open", so "message"
// and "save" stay refused.
constexpr std::string_view dialog_default[] = {"message", "open", "save"};
constexpr std::string_view notification_default[] = {
    "batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
    "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
    "register_listener", "remove_active", "request_permission", "show",
};

// Each manifest name that a permission uses needs a row here, because find_set is how
// expand_permission gets from the permission to the plugin.
constexpr PermissionSet permission_sets[] = {
    {"core:app", "app", app_default},
    {"core:event", "event", event_default},
    {"core:image", "image", image_default},
    {"core:menu", "menu", menu_default},
    {"core:path", "path", path_default},
    {"core:resources", "resources", resources_default},
    {"core:tray", "tray", tray_default},
    {"core:webview", "webview", webview_default},
    {"core:window", "window", window_default},
    {"dialog", "dialog", dialog_default},
    {"notification", "notification", notification_default},
};

// The members of the set "core:default", in the framework's order.
constexpr std::string_view core_default_members[] = {
    "core:path:default",  "core:event:default",     "core:window:default",
    "core:webview:default", "core:app:default",     "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// The one capability of the page: window `main`, local content.
constexpr std::string_view capability_window = "main";
// This list decides what the page may call. The four window entries are needed because
// window_default does not contain these commands; a new window operation in the bridge needs an
// entry here as well, or it is refused before it is reached.
constexpr std::string_view capability_permissions[] = {
    "core:default",
    "core:window:allow-minimize",
    "core:window:allow-toggle-maximize",
    "core:window:allow-close",
    "core:window:allow-start-dragging",
    "dialog:allow-open",
    "notification:default",
};

const PermissionSet* find_set(std::string_view manifest)
{
    for (const auto& set : permission_sets) {
        if (set.manifest == manifest)
            return &set;
    }
    return nullptr;
}

// "allow-set-icon" allows "set_icon".
std::string allowed_command_name(std::string_view identifier)
{
    // Requires an identifier that begins with "allow-", which the caller asserts; the prefix is
    // cut by length and not compared here.
    std::string name(identifier.substr(std::string_view("allow-").size()));
    for (char& c : name) {
        if (c == '-')
            c = '_';
    }
    return name;
}

// Calls `add(plugin, command)` for every command the permission allows.
template <class Add>
void expand_permission(std::string_view permission, Add&& add)
{
    // The one set made of other sets. Its members all end in ":default" under a longer name, so
    // the recursion goes one level deep. `add` is passed on as an lvalue because it is used again
    // for each member.
    if (permission == "core:default") {
        for (auto member : core_default_members)
            expand_permission(member, add);
        return;
    }
    // The last colon separates the two parts, as manifest names contain colons themselves:
    // "core:window:allow-close" splits at index 11 into "core:window" and "allow-close". The first
    // colon would give "core", which no set is called.
    auto colon = permission.rfind(':');
    assert(colon != std::string_view::npos);
    std::string_view manifest = permission.substr(0, colon);
    std::string_view identifier = permission.substr(colon + 1);
    const PermissionSet* set = find_set(manifest);
    assert(set);
    if (identifier == "default") {
        for (auto command : set->default_commands)
            add(set->plugin, command);
    } else {
        assert(identifier.starts_with("allow-"));
        // A single command is not looked up in the set's defaults, so it can name one that they
        // lack, such as "minimize". The name is a temporary string, so `add` must copy it if it
        // wants to keep it.
        add(set->plugin, allowed_command_name(identifier));
    }
}

}  // namespace

std::string plugin_command_key(std::string_view plugin, std::string_view command)
{
    // For "window" and "close" this gives "plugin:window|close". The key must equal the page's
    // command text exactly, since is_allowed looks it up unchanged.
    return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

bool glob_matches(std::string_view pattern, std::string_view text)
{
    // Iterative match with one back-tracking point for the last "*".
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    // Example with pattern "ma*n" and text "main": "ma" matches, the star is noted at 2 with
    // resume at 2, and "n" fails against "i". The star then takes in "i", resume becomes 3, and
    // "n" matches the last letter.
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over at the end may stand for nothing, so "main*" matches "main"; any other
    // leftover means the text was too short.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

PagePermissions PagePermissions::resolve()
{
    PagePermissions permissions;
    const PermissionGrant grant{
        .window_patterns = {std::string(capability_window)},
        .webview_patterns = {},
        .context = ExecutionContext::Local,
    };
    for (auto permission : capability_permissions) {
        expand_permission(permission, [&](std::string_view plugin, std::string_view command) {
            // The index operator creates the entry on first use, so an empty list marks a command
            // that has not been granted yet.
            auto& grants = permissions.allowed_[plugin_command_key(plugin, command)];
            // One capability: a command reached through two of its permissions keeps one grant.
            if (grants.empty())
                grants.push_back(grant);
        });
    }
    return permissions;
}

bool PagePermissions::is_allowed(std::string_view key, std::string_view window_label, ExecutionContext context) const
{
    // One grant has to fit in both context and window; a fitting context in one grant and a
    // fitting window in another do not add up. The label "main" is the only one the pattern of
    // resolve accepts.
    auto matches = [&](const std::vector<PermissionGrant>& grants) {
        for (const auto& grant : grants) {
            if (grant.context != context)
                continue;
            for (const auto& pattern : grant.window_patterns) {
                if (glob_matches(pattern, window_label))
                    return true;
            }
        }
        return false;
    };
    // Looked up first so that a fitting denial wins over any grant for the same key. A denial for
    // another window or context does not count.
    auto denied = denied_.find(std::string(key));
    if (denied != denied_.end() && matches(denied->second))
        return false;
    auto allowed = allowed_.find(std::string(key));
    // A key without an entry is refused, so commands are closed unless a permission opens them.
    return allowed != allowed_.end() && matches(allowed->second);
}

}  // namespace dravin
