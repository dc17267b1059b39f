// The Unicode helpers: repaired text is valid, valid text survives repair, cuts keep whole
// characters, trimming and lower-casing never grow invalid.
#include "common/unicode_text.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes = dravin::fuzz::as_text(data, size);
    std::string repaired = dravin::lossy_utf8(bytes);
    DRAVIN_FUZZ_CHECK(dravin::is_valid_utf8(repaired));
    if (dravin::is_valid_utf8(bytes))
        DRAVIN_FUZZ_CHECK(repaired == bytes);
    std::size_t count = dravin::code_point_count(repaired);
    // Ranges from 0 to count + 1, so a cut longer than the text is tried too: with 3 characters, a
    // first byte of 9 gives 9 % 5 = 4. Empty input has no data[0] to read.
    std::size_t keep = size == 0 ? 0 : data[0] % (count + 2);
    std::string cut = dravin::cut_code_points(repaired, keep);
    DRAVIN_FUZZ_CHECK(dravin::is_valid_utf8(cut));
    DRAVIN_FUZZ_CHECK(dravin::code_point_count(cut) == std::min(keep, count));
    DRAVIN_FUZZ_CHECK(std::string_view(repaired).starts_with(cut));
    std::string trimmed = dravin::trim_unicode(repaired);
    DRAVIN_FUZZ_CHECK(dravin::is_valid_utf8(trimmed));
    // A second trim must find nothing more to remove.
    DRAVIN_FUZZ_CHECK(dravin::trim_unicode(trimmed) == trimmed);
    DRAVIN_FUZZ_CHECK(dravin::is_blank(repaired) == trimmed.empty());
    DRAVIN_FUZZ_CHECK(dravin::is_valid_utf8(dravin::to_lower_unicode(repaired)));
    std::string ascii = dravin::to_lower_ascii(bytes);
    // Lower-casing ASCII keeps the byte count even for invalid UTF-8, which the half-length cut
    // below relies on: "AbCd" gives "abcd", and "AbCd" must end with "cd" when case is ignored.
    DRAVIN_FUZZ_CHECK(ascii.size() == bytes.size());
    DRAVIN_FUZZ_CHECK(dravin::ends_with_ascii_ci(bytes, ascii.substr(ascii.size() / 2)));
    return 0;
}
