/*
 * Assembles the application context from compile-time constants and turns the page's content
 * security policy into header text. build_app_context calls the small builders here for the
 * window, the version and the policy, and takes the icon, the permissions and the file table from
 * their own modules. The policy stays a list of directives until text() joins it, so sources can
 * still be added through directive().
 */
#include "webui/app_config.h"

#include <charconv>

namespace dravin {
namespace {

// The IPC origin of the framework's own HTTP channel; the policy names it so the page may
// talk to the bridge and nothing else.
constexpr std::string_view ipc_origin = "http://ipc.localhost";

// Reads up to three numbers separated by one character: "1.0.1" gives 1, 0 and 1. Parts that are
// missing keep their zero, so "2.5" would give 2.5.0.
SemanticVersion parse_version(std::string_view text)
{
    SemanticVersion version;
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (auto* part : parts) {
        auto [next, error] = std::from_chars(at, end, *part);
        at = next < end ? next + 1 : end;  // skip the "."
        (void)error;
    }
    return version;
}

WindowConfig main_window_config()
{
    // Without decorations the system draws no title bar, so minimizing, closing and dragging reach
    // the window as bridge calls from the page. Fields not named here keep the defaults of
    // WindowConfig.
    return WindowConfig{
        .label = std::string(main_window_label),
        .page = "index.html",
        .title = std::string(product_name),
        .width = 1180,
        .height = 760,
        .min_width = 980,
        .min_height = 640,
        .centered = true,
        .decorations = false,
    };
}

}  // namespace

CspDirective& ContentSecurityPolicy::directive(std::string_view name)
{
    for (auto& directive : directives_) {
        if (directive.name == name)
            return directive;
    }
    // Adding to the vector may move its elements, so a reference from an earlier call must not be
    // used after this one.
    return directives_.emplace_back(CspDirective{.name = std::string(name), .sources = {}});
}

std::string ContentSecurityPolicy::text() const
{
    std::string out;
    for (const auto& directive : directives_) {
        if (!out.empty())
            out += "; ";
        out += directive.name;
        for (const auto& source : directive.sources) {
            out += ' ';
            out += source;
        }
    }
    return out;
}

ContentSecurityPolicy configured_csp()
{
    // No script-src is listed, so scripts fall under default-src. A script-src created later
    // replaces that fallback instead of extending it, and must name 'self' again if the page's own
    // script files are to load.
    return ContentSecurityPolicy({
        {"default-src", {"'self'"}},
        {"img-src", {"'self'", "asset:", "https:", "data:"}},
        {"connect-src", {"ipc:", std::string(ipc_origin)}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"font-src", {"'self'", "data:"}},
        // The bridge cannot tell a frame's messages from the page's own, so the page gets none.
        {"frame-src", {"'none'"}},
    });
}

AppContext build_app_context(const EmbeddedFileTable& files)
{
    return AppContext{
        .config =
            AppConfig{
                .product_name = std::string(product_name),
                .version = std::string(product_version),
                .identifier = std::string(app_identifier),
                .windows = {main_window_config()},
                .csp = configured_csp(),
                .dev_url = "http://localhost:5173",
                .bundle_icons = {"../assets/dravin.ico", "../assets/dravin-icon.png"},
            },
        .package =
            PackageInfo{
                .name = std::string(product_name),
                .version = parse_version(product_version),
                .authors = "Dravin",
                .description = "Dravin iOS application utility",
                .package_name = "dravin",
            },
        .default_window_icon = default_window_icon(),
        .permissions = PagePermissions::resolve(),
        .assets = files,
    };
}

}  // namespace dravin
