#pragma once
// The one application window as the shell and the page bridge see it. Sizes are inner
// (client-area) sizes in physical pixels. Call from the main thread.

#include "common/result.h"

#include <cstdint>
#include <functional>

namespace dravin {

struct WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Restored: the window came back from being minimised, by whatever means.
enum class WindowEvent { CloseRequested, Destroyed, Restored };

// What the handler wants done with a close request.
enum class CloseAction { Proceed, Prevent };

class MainWindow {
public:
    using EventHandler = std::function<CloseAction(WindowEvent)>;

    virtual ~MainWindow() = default;

    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> set_inner_size(WindowSize size) = 0;
    virtual Result<WindowSize> inner_size() = 0;
    virtual Result<bool> is_maximized() = 0;
    // A minimised window counts as visible.
    virtual Result<bool> is_visible() = 0;

    // The page's window operations.
    virtual Result<void> minimize() = 0;
    virtual Result<void> toggle_maximize() = 0;
    // Raises a close request, which the event handler may refuse.
    virtual Result<void> request_close() = 0;
    // Moves the window with the pointer while the button that was pressed on the page is held.
    virtual Result<void> start_dragging() = 0;

    // One handler for every event of the window; the close request's answer decides.
    virtual void set_event_handler(EventHandler handler) = 0;
};

}  // namespace dravin
