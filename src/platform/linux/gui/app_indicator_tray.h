#pragma once
// The tray icon as a StatusNotifierItem through ayatana-appindicator (hosts without one get
// its own fallback). Such hosts open the menu on either button and report no clicks of
// their own, so "show the window" also sits on the middle button (the secondary activation).

#include "platform/tray.h"

#include <gtk/gtk.h>

#include <string>

typedef struct _AppIndicator AppIndicator;

namespace dravin {

class AppIndicatorTray final : public TrayHost {
public:
    // `id` names the item on the bus; `icon_folder` is where the icon picture is written
    // (indicator hosts load icons from files).
    AppIndicatorTray(std::string id, std::string icon_folder);
    ~AppIndicatorTray() override;

    Result<void> build(TraySpec spec) override;

private:
    static void on_item(GtkMenuItem* item, gpointer self);

    std::string id_;
    std::string icon_folder_;
    TraySpec spec_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
};

}  // namespace dravin
