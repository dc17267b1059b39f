/*
 * Builds the patterns from shared macros and hands out references to them. Each number macro adds
 * one capture group, so changing it renumbers the groups callers read.
 */
#include "tools/tool_patterns.h"

namespace dravin {
namespace {

// Unicode decimal digits and White_Space (Zs, Zl, Zp and the C0/C1 spacing controls).
#define DRAVIN_DIGIT "\\p{Nd}"
// \p{Z} holds no control characters, so tab, line breaks and U+0085 are listed one by one.
#define DRAVIN_SPACE "[\\t\\n\\x{0B}\\f\\r\\x{85}\\p{Z}]"
#define DRAVIN_NUMBER "(" DRAVIN_DIGIT "+(?:[.,]" DRAVIN_DIGIT "+)?)"

// The object is never freed, so the reference stays valid until the process ends.
const re2::RE2& compiled(const char* pattern)
{
    // Callers keep the reference in a function-local static, so this runs once per pattern.
    return *new re2::RE2(pattern);
}

}  // namespace

const re2::RE2& ansi_color_regex()
{
    static const re2::RE2& regex = compiled("\\x1b\\[[0-9;]*m");
    return regex;
}

const re2::RE2& percent_regex()
{
    static const re2::RE2& regex =
        compiled("(" DRAVIN_DIGIT "{1,3}(?:[.,]" DRAVIN_DIGIT "+)?)" DRAVIN_SPACE "*%");
    return regex;
}

const re2::RE2& count_progress_regex()
{
    static const re2::RE2& regex = compiled(DRAVIN_NUMBER DRAVIN_SPACE "*/" DRAVIN_SPACE "*" DRAVIN_NUMBER);
    return regex;
}

const re2::RE2& size_progress_regex()
{
    // "12.5 MB / 40 MB" gives the groups 12.5, MB, 40, MB.
    static const re2::RE2& regex = compiled("(?i)" DRAVIN_NUMBER DRAVIN_SPACE "*(B|KB|MB|GB)" DRAVIN_SPACE
                                            "*/" DRAVIN_SPACE "*" DRAVIN_NUMBER DRAVIN_SPACE "*(B|KB|MB|GB)");
    return regex;
}

const re2::RE2& bundle_id_token_regex()
{
    // Also matches a version such as "1.2.3".
    static const re2::RE2& regex = compiled("([A-Za-z0-9][A-Za-z0-9.-]+\\.[A-Za-z0-9.-]+)");
    return regex;
}

const re2::RE2& version_token_regex()
{
    // Takes two to five parts: "17" alone does not match.
    static const re2::RE2& regex =
        compiled(DRAVIN_DIGIT "+(?:\\." DRAVIN_DIGIT "+){1,4}(?:[-+][A-Za-z0-9.]+)?");
    return regex;
}

std::string strip_ansi(std::string_view text)
{
    std::string copy(text);
    if (copy.find('\x1b') != std::string::npos)
        re2::RE2::GlobalReplace(&copy, ansi_color_regex(), "");
    return copy;
}

}  // namespace dravin
