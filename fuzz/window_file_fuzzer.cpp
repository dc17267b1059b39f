// window.json: whatever reads is written and reads back the same.
#include "shell/window_state.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto state = dravin::read_window_state(dravin::fuzz::as_text(data, size));
    if (!state)
        return 0;
    // The text goes through the same reader as the input, so whatever the writer produces must
    // also pass that reader's own checks.
    auto again = dravin::read_window_state(dravin::window_state_text(*state));
    DRAVIN_FUZZ_CHECK(again.has_value());
    DRAVIN_FUZZ_CHECK(again->width == state->width && again->height == state->height &&
                      again->maximized == state->maximized);
    return 0;
}
