/*
 * Builds JSON text in one growing string, adding commas, line breaks and indents as parts arrive.
 * Each key and value first passes through before_value, which decides what must precede it from a
 * stack of open containers and a flag left by the last key. Callers must pair every begin with its
 * end and follow every key with one value; nothing here checks that.
 */
#include "common/json_writer.h"

#include "common/unicode_text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace dravin {

// Apart from the quote and the backslash, bytes from 0x20 up are copied unchanged, so multi-byte
// characters stay unescaped.
void append_json_string(std::string& out, std::string_view text)
{
    // Declared outside the branch because text may come to point into it and is read until the
    // loop ends.
    std::string repaired;
    if (!is_valid_utf8(text)) {
        repaired = lossy_utf8(text);
        text = repaired;
    }
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed,
            // and be escaped as a control byte.
            if (static_cast<unsigned char>(c) < 0x20) {
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[(c >> 4) & 0xF];
                out += hex[c & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Needs a finite number, since "inf" has no exponent for stoi to read; f64 checks this before
// calling.
std::string format_f64(double number)
{
    if (number == 0)
        return std::signbit(number) ? "-0.0" : "0.0";
    // Shortest round-trip digits and their decimal exponent, then laid out like Rust's ryu.
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific).ptr;
    std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
    std::size_t e_at = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e_at);
    int exponent = std::stoi(std::string(scientific.substr(e_at + 1)));
    std::string sign;
    if (mantissa.front() == '-') {
        sign = "-";
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.')
            digits += c;
    }
    int length = static_cast<int>(digits.size());
    // 1234.5 arrives as 1.2345e+03: digits 12345 and point 4, so the second branch splits them
    // into 1234 and 5.
    int point = exponent + 1;  // digits before the decimal point
    std::string out = sign;
    // 100 has the digit 1 and point 3, so two zeros are added to give 100.0. 1e16 has point 17 and
    // takes the exponent form.
    if (point >= length && point <= 16) {
        out += digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        // 0.00001 has point -4, so four zeros follow the dot; 1e-6 has point -5 and takes the
        // exponent form.
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (length > 1)
            out += "." + digits.substr(1);
        out += "e" + std::to_string(point - 1);
    }
    return out;
}

void JsonWriter::newline_indent(std::size_t depth)
{
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

// A member is counted once, at its key: in {"a":1,"b":2} the value 1 only clears the flag, and key
// b finds count 1 and writes the comma. A value outside any container gets no separator.
void JsonWriter::before_value()
{
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty())
        return;
    Level& level = levels_.back();
    if (level.count > 0)
        out_ += ',';
    if (style_ == Style::Pretty)
        newline_indent(levels_.size());
    ++level.count;
}

JsonWriter& JsonWriter::begin_object()
{
    // Must run before the push, so that the comma and indent are those of the enclosing container.
    before_value();
    out_ += '{';
    levels_.push_back({true, 0});
    return *this;
}

JsonWriter& JsonWriter::begin_array()
{
    before_value();
    out_ += '[';
    levels_.push_back({false, 0});
    return *this;
}

JsonWriter& JsonWriter::close(char bracket)
{
    Level level = levels_.back();
    levels_.pop_back();
    // The level is already popped, so the bracket lines up with the parent's content. An empty
    // container stays on one line.
    if (style_ == Style::Pretty && level.count > 0)
        newline_indent(levels_.size());
    out_ += bracket;
    return *this;
}

JsonWriter& JsonWriter::end_object() { return close('}'); }
JsonWriter& JsonWriter::end_array() { return close(']'); }

JsonWriter& JsonWriter::key(std::string_view name)
{
    before_value();
    append_json_string(out_, name);
    out_ += style_ == Style::Pretty ? ": " : ":";
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text)
{
    before_value();
    append_json_string(out_, text);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool flag)
{
    before_value();
    out_ += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null()
{
    before_value();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::unsigned_integer(std::uint64_t number)
{
    before_value();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::signed_integer(std::int64_t number)
{
    before_value();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::f64(double number)
{
    // JSON has no literal for NaN or infinity.
    before_value();
    out_ += std::isfinite(number) ? format_f64(number) : "null";
    return *this;
}

JsonWriter& JsonWriter::optional_string(const std::optional<std::string>& text)
{
    return text ? string(*text) : null();
}

JsonWriter& JsonWriter::optional_boolean(const std::optional<bool>& flag)
{
    return flag ? boolean(*flag) : null();
}

// Recurses once per nesting level. Kinds without a case, binary among them, are written as null.
JsonWriter& JsonWriter::value(const nlohmann::json& json)
{
    switch (json.type()) {
    case nlohmann::json::value_t::object:
        // nlohmann's object map orders keys by their bytes, which is the order we want.
        begin_object();
        for (const auto& [name, member] : json.items())
            key(name).value(member);
        return end_object();
    case nlohmann::json::value_t::array:
        begin_array();
        for (const auto& item : json)
            value(item);
        return end_array();
    case nlohmann::json::value_t::string: return string(json.get_ref<const std::string&>());
    case nlohmann::json::value_t::boolean: return boolean(json.get<bool>());
    case nlohmann::json::value_t::number_integer: return signed_integer(json.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return unsigned_integer(json.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return f64(json.get<double>());
    default: return null();
    }
}

// The text is neither checked nor indented again to fit the current depth.
JsonWriter& JsonWriter::raw(std::string_view json_text)
{
    before_value();
    out_ += json_text;
    return *this;
}

}  // namespace dravin
