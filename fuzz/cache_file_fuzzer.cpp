// cache.json: whatever reads is written and reads back to the same text.
#include "shell/cache_records.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto cache = dravin::read_app_cache_text(dravin::fuzz::as_text(data, size));
    if (!cache)
        return 0;
    std::string text = dravin::app_cache_file_text(*cache);
    auto again = dravin::read_app_cache_text(text);
    DRAVIN_FUZZ_CHECK(again.ok());
    DRAVIN_FUZZ_CHECK(dravin::app_cache_file_text(*again) == text);
    return 0;
}
