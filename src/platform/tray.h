#pragma once
// The tray icon with its menu. Built once; it stays for the life of the process.

#include "common/result.h"
#include "platform/icon_image.h"

#include <functional>
#include <string>
#include <vector>

namespace dravin {

struct TrayMenuEntry {
    std::string id;    // empty for a separator
    std::string text;
    static TrayMenuEntry separator() { return {}; }
    bool is_separator() const { return id.empty(); }
};

enum class TrayIconEvent { LeftClickReleased, Other };

struct TraySpec {
    IconImage icon;
    std::string tooltip;
    std::vector<TrayMenuEntry> menu;
    bool menu_on_left_click = false;
    std::function<void(const std::string& item_id)> on_menu;  // main thread
    std::function<void(TrayIconEvent)> on_icon;               // main thread
    // Whenever a host that shows the icon (a panel) comes or goes; main thread.
    std::function<void(bool has_host)> on_host_changed;
};

class TrayHost {
public:
    virtual ~TrayHost() = default;
    // Call from the main thread; the failure text is the tray service's.
    virtual Result<void> build(TraySpec spec) = 0;
    // Whether a host shows the icon now, so that the user can bring a hidden window back
    // through it. Main thread.
    virtual bool has_host() const = 0;
};

}  // namespace dravin
