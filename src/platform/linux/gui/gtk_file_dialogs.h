#pragma once
// File and folder dialogs through GtkFileChooserNative (the desktop portal where there is
// one), modal to the main window.

#include "platform/file_dialogs.h"

#include <gtk/gtk.h>

namespace dravin {

class GtkFileDialogs final : public FileDialogs {
public:
    void set_parent(GtkWindow* parent) { parent_ = parent; }
    void open(OpenDialogOptions options, OpenDone done) override;

private:
    GtkWindow* parent_ = nullptr;
};

}  // namespace dravin
