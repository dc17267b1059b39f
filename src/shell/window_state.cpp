/*
 * Carries the main window's size and maximised flag through a small JSON file. Saving queries the
 * window first, then replaces the file; restoring parses the file against a strict record shape
 * and touches the window only once a whole record was accepted. Both directions hold the lock
 * obtained for the path during file work and apply the same minimum size. A failure at any step
 * ends the operation quietly.
 */
#include "shell/window_state.h"

#include "common/atomic_file.h"
#include "common/json_document.h"
#include "common/json_writer.h"
#include "common/record_reader.h"
#include "common/regular_file_read.h"
#include "platform/environment.h"
#include "shell/app_data_folder.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace dravin {
namespace {

std::optional<std::string> check_u32(const JsonNode& value)
{
    if (value.kind != JsonNode::Kind::Unsigned)
        return invalid_type_text(value, "u32");
    // Refusing here keeps the later narrowing cast exact: 4294967296 would otherwise wrap to a
    // width of 0.
    if (value.unsigned_value > std::numeric_limits<std::uint32_t>::max())
        return "invalid value: integer `" + std::to_string(value.unsigned_value) + "`, expected u32";
    return std::nullopt;
}

// The order matters: read_window_state picks the members by index, so a new or moved rule must be
// matched there.
const MemberRule window_state_members[] = {
    {.key = "width", .kind = MemberKind::Custom, .when_missing = WhenMissing::Refuse, .check = check_u32},
    {.key = "height", .kind = MemberKind::Custom, .when_missing = WhenMissing::Refuse, .check = check_u32},
    {.key = "maximized", .kind = MemberKind::Flag, .when_missing = WhenMissing::Absent},
};
const RecordShape window_state_shape{.name = "WindowState", .members = window_state_members};

// Each side is raised on its own: 500 × 900 becomes 980 × 900.
WindowSize at_least_minimum(std::uint32_t width, std::uint32_t height)
{
    return WindowSize{.width = std::max(width, min_window_width), .height = std::max(height, min_window_height)};
}

}  // namespace

std::optional<WindowState> read_window_state(std::string_view text)
{
    auto document = parse_json_document(text);
    if (!document || !document->is_object())
        return std::nullopt;
    auto members = read_record(*document, window_state_shape, RepeatedKeys::Refuse);
    if (!members)
        return std::nullopt;
    const RecordMembers& m = *members;
    // Width and height can be dereferenced unchecked because their rules refuse a record without
    // them; an absent maximised flag reads as false.
    return WindowState{
        .width = static_cast<std::uint32_t>(m[0]->unsigned_value),
        .height = static_cast<std::uint32_t>(m[1]->unsigned_value),
        .maximized = flag_member(m[2], false),
    };
}

std::string window_state_text(const WindowState& state)
{
    JsonWriter writer(JsonWriter::Style::Pretty);
    writer.begin_object()
        .key("width").unsigned_integer(state.width)
        .key("height").unsigned_integer(state.height)
        .key("maximized").boolean(state.maximized)
        .end_object();
    return writer.take();
}

Result<std::filesystem::path> window_state_path(Environment& environment)
{
    auto folder = environment.app_data_dir();
    if (!folder)
        return folder.error();
    // Often the first to make the folder at start-up; it holds the accounts too, so private.
    if (auto created = create_private_folder(*folder); !created)
        return created.error();
    return *folder / "window.json";
}

void save_window_state(MainWindow& window, Environment& environment)
{
    auto size = window.inner_size();
    if (!size)
        return;
    auto maximized = window.is_maximized();
    WindowSize kept = at_least_minimum(size->width, size->height);
    // An unknown maximised state is saved as false, whereas an unknown size has already abandoned
    // the save.
    std::string text = window_state_text(WindowState{
        .width = kept.width,
        .height = kept.height,
        .maximized = maximized ? *maximized : false,
    });
    auto path = window_state_path(environment);
    if (!path)
        return;
    std::lock_guard cycle(file_cycle_lock(*path));
    (void)write_file_atomically(*path, text);
}

void restore_window_state(MainWindow& window, Environment& environment)
{
    auto path = window_state_path(environment);
    if (!path)
        return;
    // Declared outside the block so that the lock is released before the window is resized or
    // maximised.
    std::optional<WindowState> state;
    {
        std::lock_guard cycle(file_cycle_lock(*path));
        std::error_code error;
        // With the error code overload a failed query gives false instead of throwing, so it ends
        // like a missing file.
        if (!std::filesystem::exists(*path, error))
            return;
        // A pipe or a device in the file's place is damaged too: the start never waits on it.
        FileRead read = read_regular_file(*path, small_state_file_cap);
        if (!read)
            return;
        state = read_window_state(read.bytes);
    }
    if (!state)
        return;
    // A maximised window is not given the saved size.
    if (state->maximized)
        (void)window.maximize();
    else
        (void)window.set_inner_size(at_least_minimum(state->width, state->height));
}

}  // namespace dravin
