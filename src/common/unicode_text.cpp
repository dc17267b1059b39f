/*
 * Trims, cuts, counts, repairs and checks UTF-8 text with one ICU decoder that all the character
 * loops share. Each loop holds a byte offset, which next_code_point moves past what it decoded,
 * and stops at the text's size or as soon as the answer is known. Offsets are 32-bit, as ICU takes
 * them, so a text must stay below 2 GiB. Full lower-casing goes through UTF-16 instead and falls
 * back to the ASCII rule when ICU reports a failure.
 */
#include "common/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace dravin {
namespace {

// Decodes one character at `offset`; invalid bytes decode as a negative value.
UChar32 next_code_point(std::string_view text, int32_t& offset)
{
    UChar32 c = 0;
    // The offset must be below the size on entry. It moves on by at least one byte even over
    // invalid input, so the callers' loops end.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(text.size()), c);
    return c;
}

// Invalid bytes count as content here: trimming keeps them, and a text holding one is not blank.
bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::string trim_unicode(std::string_view text)
{
    int32_t begin = 0;
    int32_t offset = 0;
    int32_t end = 0;
    bool seen_content = false;
    while (offset < static_cast<int32_t>(text.size())) {
        int32_t start = offset;
        UChar32 c = next_code_point(text, offset);
        if (is_white_space(c))
            continue;
        if (!seen_content) {
            begin = start;
            seen_content = true;
        }
        // Moves only past content, so inner spaces stay and trailing ones fall away: "  a b "
        // gives begin 2 and end 5, hence "a b".
        end = offset;
    }
    if (!seen_content)
        return {};
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

bool is_blank(std::string_view text)
{
    int32_t offset = 0;
    while (offset < static_cast<int32_t>(text.size())) {
        if (!is_white_space(next_code_point(text, offset)))
            return false;
    }
    return true;
}

std::string to_lower_unicode(std::string_view text)
{
    // The strict conversion below fails on invalid sequences, so they are replaced first.
    std::string valid = lossy_utf8(text);
    UErrorCode status = U_ZERO_ERROR;
    int32_t utf16_length = 0;
    // A measuring call without a buffer: it yields the length but leaves an overflow error in the
    // status. ICU functions return at once on a failed status, hence the reset before each
    // following call.
    u_strFromUTF8(nullptr, 0, &utf16_length, valid.data(), static_cast<int32_t>(valid.size()), &status);
    // The extra unit has room for the terminating NUL and gives an empty text a real buffer.
    std::vector<UChar> utf16(static_cast<std::size_t>(utf16_length) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8(utf16.data(), utf16_length + 1, nullptr, valid.data(), static_cast<int32_t>(valid.size()), &status);
    if (U_FAILURE(status))
        return to_lower_ascii(valid);

    status = U_ZERO_ERROR;
    // Measured anew because lower-casing can change the length: U+0130 becomes two units, "i" and
    // U+0307.
    int32_t lower_length = u_strToLower(nullptr, 0, utf16.data(), utf16_length, "", &status);
    std::vector<UChar> lower(static_cast<std::size_t>(lower_length) + 1);
    status = U_ZERO_ERROR;
    u_strToLower(lower.data(), lower_length + 1, utf16.data(), utf16_length, "", &status);
    if (U_FAILURE(status))
        return to_lower_ascii(valid);

    status = U_ZERO_ERROR;
    int32_t utf8_length = 0;
    u_strToUTF8(nullptr, 0, &utf8_length, lower.data(), lower_length, &status);
    std::string result(static_cast<std::size_t>(utf8_length), '\0');
    status = U_ZERO_ERROR;
    // The capacity counts the string's own terminator, where ICU writes its NUL; the size stays
    // utf8_length.
    u_strToUTF8(result.data(), utf8_length + 1, nullptr, lower.data(), lower_length, &status);
    return result;
}

std::string to_lower_ascii(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        // Bytes of multi-byte characters lie above this range, so UTF-8 sequences stay whole.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix)
{
    // Without this check the subtraction below would wrap and substr would throw.
    if (suffix.size() > text.size())
        return false;
    return to_lower_ascii(text.substr(text.size() - suffix.size())) == to_lower_ascii(suffix);
}

// Counts code points, not visible characters: "e" followed by U+0301 counts as 2.
std::size_t code_point_count(std::string_view text)
{
    std::size_t count = 0;
    int32_t offset = 0;
    while (offset < static_cast<int32_t>(text.size())) {
        next_code_point(text, offset);
        ++count;
    }
    return count;
}

// A count beyond the end takes the whole text. The repair comes after the cut, so an invalid
// sequence uses up one of the count and comes out as one U+FFFD.
std::string cut_code_points(std::string_view text, std::size_t count)
{
    int32_t offset = 0;
    for (std::size_t i = 0; i < count && offset < static_cast<int32_t>(text.size()); ++i)
        next_code_point(text, offset);
    return lossy_utf8(text.substr(0, static_cast<std::size_t>(offset)));
}

std::string lossy_utf8(std::string_view bytes)
{
    std::string result;
    result.reserve(bytes.size());
    int32_t offset = 0;
    while (offset < static_cast<int32_t>(bytes.size())) {
        int32_t start = offset;
        UChar32 c = next_code_point(bytes, offset);
        // The replacement takes three bytes, so the result can outgrow the reserved size; valid
        // characters are copied byte for byte.
        if (c < 0)
            result += "\xEF\xBF\xBD";
        else
            result.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
    }
    return result;
}

bool is_valid_utf8(std::string_view bytes)
{
    int32_t offset = 0;
    while (offset < static_cast<int32_t>(bytes.size())) {
        if (next_code_point(bytes, offset) < 0)
            return false;
    }
    return true;
}

bool has_control_character(std::string_view text)
{
    int32_t offset = 0;
    while (offset < static_cast<int32_t>(text.size())) {
        UChar32 c = next_code_point(text, offset);
        // Tab and line breaks count as control characters too; invalid sequences are passed over.
        if (c >= 0 && u_charType(c) == U_CONTROL_CHAR)
            return true;
    }
    return false;
}

// The pattern must contain "{}", or replace throws std::out_of_range. A "{}" inside the value is
// left as it is.
std::string fill_placeholder(std::string_view pattern, std::string_view value)
{
    std::string text(pattern);
    text.replace(text.find("{}"), 2, value);
    return text;
}

}  // namespace dravin
