// The download-progress reader: a percent between 0 and 100, a total that is not zero.
#include "tools/download_progress.h"

#include "fuzz_support.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view line = dravin::fuzz::as_text(data, size);
    if (dravin::is_text_log_line(line))
        DRAVIN_FUZZ_CHECK(dravin::is_tool_log_line(line));
    auto progress = dravin::parse_download_progress(line);
    if (!progress)
        return 0;
    DRAVIN_FUZZ_CHECK(std::isfinite(progress->percent) && progress->percent >= 0 && progress->percent <= 100);
    DRAVIN_FUZZ_CHECK(!progress->total_bytes || *progress->total_bytes > 0);
    return 0;
}
