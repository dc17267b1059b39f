#pragma once
// The fixed regular expressions for tool output, each compiled once on first use and
// shared by all threads. `\d` and `\s` are written out as Unicode classes: RE2's own are
// ASCII only.

#include <re2/re2.h>

#include <string>
#include <string_view>

namespace dravin {

const re2::RE2& ansi_color_regex();
const re2::RE2& percent_regex();
const re2::RE2& count_progress_regex();
const re2::RE2& size_progress_regex();
const re2::RE2& bundle_id_token_regex();
const re2::RE2& version_token_regex();

// A copy of the text with every colour sequence (ESC "[" digits and ";" "m") removed;
// other escape sequences stay.
std::string strip_ansi(std::string_view text);

}  // namespace dravin
