/*
 * Checks which commands the page may call, using the table that PagePermissions::resolve returns.
 * The tests first pin the size and the uniform shape of the table, then ask is_allowed about
 * single keys, windows and contexts. The last test covers glob_matches, the pattern comparison, on
 * its own.
 */
#include "webui/page_permissions.h"

#include <gtest/gtest.h>

#include <map>

namespace dravin {
namespace {

TEST(PagePermissions, CountsPerPlugin)
{
    const auto permissions = PagePermissions::resolve();
    std::map<std::string, int> per_plugin;
    for (const auto& [key, grants] : permissions.allowed_commands()) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        // Cuts the plugin name out of the key. "plugin:" has 7 characters, and in
        // "plugin:window|close" the bar is at index 13, so 6 characters from index 7 give
        // "window".
        per_plugin[key.substr(7, key.find('|') - 7)] += 1;
    }
    // The counts add up to the 113 checked below. A new grant changes its plugin's count as well
    // as the total.
    const std::map<std::string, int> want = {
        {"app", 8}, {"dialog", 1}, {"event", 4},  {"image", 5},   {"menu", 22},  {"notification", 16},
        {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 32},
    };
    EXPECT_EQ(per_plugin, want);
    EXPECT_EQ(permissions.allowed_commands().size(), 113u);
    EXPECT_TRUE(permissions.denied_commands().empty());
    EXPECT_FALSE(permissions.checks_application_commands());
}

// Every entry has the same single grant, so no command is open to another window or to remote
// content.
TEST(PagePermissions, EveryKeyHasOneGrantForTheMainWindowsOwnContent)
{
    const auto permissions = PagePermissions::resolve();
    for (const auto& [key, grants] : permissions.allowed_commands()) {
        SCOPED_TRACE(key);
        ASSERT_EQ(grants.size(), 1u);
        EXPECT_EQ(grants[0].window_patterns, std::vector<std::string>{"main"});
        EXPECT_TRUE(grants[0].webview_patterns.empty());
        EXPECT_EQ(grants[0].context, ExecutionContext::Local);
    }
}

TEST(PagePermissions, AllowedAndRefusedKeys)
{
    const auto permissions = PagePermissions::resolve();
    struct Case {
        const char* key;
        bool want;
    };
    // A grant covers one exact command and no related one: toggle_maximize is allowed while
    // maximize and unmaximize are not, and a plugin name with nothing after the bar matches
    // nothing.
    const Case cases[] = {
        {"plugin:window|minimize", true},
        {"plugin:window|toggle_maximize", true},
        {"plugin:window|close", true},
        {"plugin:window|start_dragging", true},
        {"plugin:window|internal_toggle_maximize", true},
        {"plugin:window|is_maximized", true},
        {"plugin:dialog|open", true},
        {"plugin:event|listen", true},
        {"plugin:event|unlisten", true},
        {"plugin:notification|notify", true},
        {"plugin:dialog|save", false},
        {"plugin:dialog|message", false},
        {"plugin:window|maximize", false},
        {"plugin:window|unmaximize", false},
        {"plugin:window|set_size", false},
        {"plugin:window|set_position", false},
        {"plugin:window|show", false},
        {"plugin:window|hide", false},
        {"plugin:window|set_title", false},
        {"plugin:shell|open", false},
        {"plugin:window|", false},
        {"get_settings", false},  // the program's own commands are not in the list
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(permissions.is_allowed(c.key, "main", ExecutionContext::Local), c.want);
    }
}

TEST(PagePermissions, OnlyTheMainWindowAndLocalContent)
{
    const auto permissions = PagePermissions::resolve();
    EXPECT_FALSE(permissions.is_allowed("plugin:window|close", "settings", ExecutionContext::Local));
    // The pattern "main" has no wildcard, so a longer label that begins with it does not match.
    EXPECT_FALSE(permissions.is_allowed("plugin:window|close", "main2", ExecutionContext::Local));
    EXPECT_FALSE(permissions.is_allowed("plugin:window|close", "main", ExecutionContext::Remote));
}

// The pattern must cover the whole text. A star takes any run of characters, even none, and a
// question mark exactly one. For "a*b*c" and "axxbyyc" the stars take "xx" and "yy"; "axxbyy"
// fails because no "c" is left for the end.
TEST(GlobMatches, Table)
{
    struct Case {
        std::string_view pattern, text;
        bool want;
    };
    const Case cases[] = {
        {"main", "main", true},  {"main", "mainx", false}, {"main", "", false},  {"m*", "main", true},
        {"*n", "main", true},    {"m?in", "main", true},   {"*", "", true},      {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + std::string(c.text));
        EXPECT_EQ(glob_matches(c.pattern, c.text), c.want);
    }
}

}  // namespace
}  // namespace dravin
