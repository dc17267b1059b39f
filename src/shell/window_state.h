#pragma once
// The main window's geometry between runs: window.json in the application data folder.
// Sizes are inner sizes in physical pixels; the position is not kept.

#include "common/result.h"
#include "platform/main_window.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dravin {

class Environment;

struct WindowState {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool maximized = false;
};

// Smallest inner size written or restored.
inline constexpr std::uint32_t min_window_width = 980;
inline constexpr std::uint32_t min_window_height = 640;

// The file's record; none when the text breaks any reading rule (one object; width and
// height integers in 0..4294967295; maximized true or false when present; no key twice).
std::optional<WindowState> read_window_state(std::string_view text);
// Pretty JSON, two-space indent, no line break at the end.
std::string window_state_text(const WindowState& state);

// The application data folder (created) joined with "window.json".
Result<std::filesystem::path> window_state_path(Environment& environment);

// Writes the window's inner size (at least 980 × 640) and maximised state. Failures leave
// the file as it was and are not reported. Main thread.
void save_window_state(MainWindow& window, Environment& environment);
// Maximises the window, or gives it the saved size (at least 980 × 640). A missing or
// unreadable file leaves the configured size. Main thread.
void restore_window_state(MainWindow& window, Environment& environment);

}  // namespace dravin
