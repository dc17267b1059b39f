#pragma once
// The application context compiled into the executable: identity, the one window, the
// page's content security policy, the package information, the default window icon, the
// page permissions and the embedded web files. Nothing of it is read from disk.

#include "platform/icon_image.h"
#include "webui/embedded_files.h"
#include "webui/page_permissions.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravin {

struct WindowConfig {
    std::string label;
    std::string page;  // request path without the leading "/"
    std::string title;
    std::uint32_t width = 0;  // inner size, logical pixels
    std::uint32_t height = 0;
    std::uint32_t min_width = 0;
    std::uint32_t min_height = 0;
    bool centered = false;
    bool decorations = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool focus = true;
    bool shadow = true;
    bool maximized = false;
    bool fullscreen = false;
    bool transparent = false;
};

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

class ContentSecurityPolicy {
public:
    explicit ContentSecurityPolicy(std::vector<CspDirective> directives) : directives_(std::move(directives)) {}
    const std::vector<CspDirective>& directives() const { return directives_; }
    // The directive, created at the end when missing.
    CspDirective& directive(std::string_view name);
    // "name source source; name source"
    std::string text() const;

private:
    std::vector<CspDirective> directives_;
};

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    ContentSecurityPolicy csp{{}};
    std::string dev_url;  // only a development build would load the page from there
    std::vector<std::string> bundle_icons;
};

struct AppContext {
    AppConfig config;
    PackageInfo package;
    IconImage default_window_icon;
    PagePermissions permissions;
    EmbeddedFileTable assets;
};

inline constexpr std::string_view product_name = "Dravin";
inline constexpr std::string_view product_version = "1.0.1";
inline constexpr std::string_view app_identifier = "app.brevano.dravin";
inline constexpr std::string_view main_window_label = "main";
// The page's own origin: the custom scheme the web view serves the embedded files from.
inline constexpr std::string_view app_scheme = "dravin";
inline constexpr std::string_view app_origin = "dravin://localhost";

// The 16 × 16 picture the program's windows and the tray show.
const IconImage& default_window_icon();

// Builds the context from constants and copies the file table (only its small record;
// the contents stay in constant data). Runs on the context thread of main.
AppContext build_app_context(const EmbeddedFileTable& files);

// The configured policy as the page gets it before hashes are added.
ContentSecurityPolicy configured_csp();

}  // namespace dravin
