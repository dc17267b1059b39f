// settings.json: whatever reads is written and reads back the same.
#include "common/json_document.h"
#include "shell/app_settings.h"
#include "shell/settings_file.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto document = dravin::parse_json_document(dravin::fuzz::as_text(data, size));
    if (!document)
        return 0;
    // Both readers run on every valid document, but only a result from this one goes on to the
    // round trip.
    auto settings = dravin::read_app_settings_file(*document);
    (void)dravin::read_app_settings(*document, dravin::RepeatedKeys::LastStands);
    if (!settings)
        return 0;
    std::string text = dravin::settings_file_text(*settings);
    auto written = dravin::parse_json_document(text);
    DRAVIN_FUZZ_CHECK(written.ok());
    auto again = dravin::read_app_settings_file(*written);
    DRAVIN_FUZZ_CHECK(again.ok());
    DRAVIN_FUZZ_CHECK(*again == *settings);
    // Equal settings must also give the same bytes, so saving a file that was just read back does
    // not change it.
    DRAVIN_FUZZ_CHECK(dravin::settings_file_text(*again) == text);
    return 0;
}
