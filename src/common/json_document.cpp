/*
 * Reads strict JSON text into a tree of JsonNode values that remember where they stood, and offers
 * lookups, reordering and descriptions on that tree. The parser is a recursive descent with one
 * cursor: each parse function starts on the first byte of its construct and leaves the cursor just
 * past it, or records an error and returns false, which its callers pass straight up to parse.
 * Objects keep repeated keys as they came; find and with_page_member_order both settle them in
 * favour of the last. The descriptions at the end serve messages that name an unexpected value.
 */
#include "common/json_document.h"

#include "common/json_writer.h"
#include "common/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

namespace dravin {
namespace {

// Deep enough for every file we write; keeps hostile input from exhausting the stack.
constexpr int max_depth = 128;

// Whether a number literal that does not fit a double is too large rather than too small,
// told from its decimal exponent alone: strtod would follow the process locale.
bool overflows(std::string_view literal)
{
    // Finds the power of ten of the first non-zero digit and adds the written exponent.
    // "123.4e400" gives 2 + 400 = 402, too large; "0.001e-400" gives -3 - 400 = -403, too small.
    std::size_t at = literal.starts_with('-') ? 1 : 0;
    std::int64_t magnitude = 0;  // the power of ten of the first significant digit
    bool significant = false;
    std::int64_t integer_digits = 0;
    for (; at < literal.size() && literal[at] >= '0' && literal[at] <= '9'; ++at) {
        if (!significant && literal[at] != '0') {
            significant = true;
            magnitude = -integer_digits;
        }
        ++integer_digits;
    }
    // Turns the digit's place from the left into a power: with three integer digits and the first
    // one significant, 0 + 3 - 1 = 2.
    if (significant)
        magnitude += integer_digits - 1;
    if (at < literal.size() && literal[at] == '.') {
        ++at;
        // `place` counts from 1 for tenths, so the 4 in "0.004" is found at place 3 and gives -3.
        for (std::int64_t place = 1; at < literal.size() && literal[at] >= '0' && literal[at] <= '9'; ++at, ++place) {
            if (!significant && literal[at] != '0') {
                significant = true;
                magnitude = -place;
            }
        }
    }
    std::int64_t exponent = 0;
    if (at < literal.size() && (literal[at] == 'e' || literal[at] == 'E')) {
        ++at;
        bool below = at < literal.size() && literal[at] == '-';
        if (at < literal.size() && (literal[at] == '-' || literal[at] == '+'))
            ++at;
        // Far beyond any double's range; the sum below cannot overflow.
        constexpr std::int64_t saturated = std::int64_t{1} << 40;
        for (; at < literal.size(); ++at)
            exponent = std::min(saturated, exponent * 10 + (literal[at] - '0'));
        if (below)
            exponent = -exponent;
    }
    // The sign alone decides because the caller asks only about literals already outside a
    // double's range, whose power is far from zero on one side or the other. A literal of zeros
    // alone is never too large, whatever its exponent.
    return significant && magnitude + exponent >= 0;
}

// Serves a single parse: the cursor is not reset, and the text is only viewed, so it must outlive
// the parser.
class DocumentParser {
public:
    explicit DocumentParser(std::string_view text) : text_(text) {}

    Result<JsonNode> parse()
    {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF")
            return refuse("expected value");
        skip_space();
        JsonNode value;
        if (!parse_value(value, 0))
            return fail(error_);
        // Exactly one value is allowed; after it only white space may follow, so "1 2" is refused
        // at the 2.
        skip_space();
        if (offset_ != text_.size())
            return refuse("trailing characters");
        return value;
    }

private:
    Failure refuse(std::string_view what)
    {
        return fail(std::string(what) + " at line " + std::to_string(line_) + " column " + std::to_string(column_ + 1));
    }

    // Notes the message with the cursor's present position and returns false, so a parse function
    // can end with `return error(...)`. The position is right only if the cursor has not yet moved
    // past the fault. refuse is the counterpart for parse, which returns the failure itself.
    bool error(std::string_view what)
    {
        error_ = std::string(what) + " at line " + std::to_string(line_) + " column " + std::to_string(column_ + 1);
        return false;
    }

    bool at_end() const { return offset_ >= text_.size(); }
    // Does no bounds check; callers ask at_end first.
    char peek() const { return text_[offset_]; }

    // The only place that moves offset_, which keeps line and column in step with it. Columns
    // count bytes, so a two-byte letter moves the column by two.
    void advance()
    {
        if (text_[offset_] == '\n') {
            ++line_;
            column_ = 0;
        } else {
            ++column_;
        }
        ++offset_;
    }

    void skip_space()
    {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            advance();
    }

    // Checks the word only and not what follows it: "nullx" passes here, and the x is refused by
    // whoever looks for a comma, a bracket or the end.
    bool expect_word(std::string_view word)
    {
        for (char c : word) {
            if (at_end())
                return error("EOF while parsing a value");
            if (peek() != c)
                return error("expected ident");
            advance();
        }
        return true;
    }

    bool parse_value(JsonNode& node, int depth)
    {
        if (at_end())
            return error("EOF while parsing a value");
        node.position = {line_, column_ + 1};
        switch (peek()) {
        case 'n':
            node.kind = JsonNode::Kind::Null;
            return expect_word("null");
        case 't':
            node.kind = JsonNode::Kind::Boolean;
            node.boolean = true;
            return expect_word("true");
        case 'f':
            node.kind = JsonNode::Kind::Boolean;
            return expect_word("false");
        case '"':
            node.kind = JsonNode::Kind::String;
            return parse_string(node.text);
        case '[':
            return parse_array(node, depth);
        case '{':
            return parse_object(node, depth);
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                return parse_number(node);
            return error("expected value");
        }
    }

    bool parse_array(JsonNode& node, int depth)
    {
        // The outermost container has depth 0, so 128 nested ones are read and the 129th is
        // refused. This bounds the recursion between parse_value, parse_array and parse_object.
        if (depth >= max_depth)
            return error("recursion limit exceeded");
        node.kind = JsonNode::Kind::Array;
        advance();
        skip_space();
        // The empty list is settled here, so inside the loop a value is required. "[1,]" therefore
        // fails: after the comma parse_value meets the bracket and reports "expected value".
        if (!at_end() && peek() == ']') {
            advance();
            return true;
        }
        while (true) {
            skip_space();
            JsonNode item;
            if (!parse_value(item, depth + 1))
                return false;
            node.items.push_back(std::move(item));
            skip_space();
            if (at_end())
                return error("EOF while parsing a list");
            if (peek() == ',') {
                advance();
                continue;
            }
            if (peek() == ']') {
                advance();
                return true;
            }
            return error("expected `,` or `]`");
        }
    }

    bool parse_object(JsonNode& node, int depth)
    {
        if (depth >= max_depth)
            return error("recursion limit exceeded");
        node.kind = JsonNode::Kind::Object;
        advance();
        skip_space();
        // As with lists, only here may the closing brace come without a member before it; in
        // "{"a":1,}" the loop finds the brace where a key must start.
        if (!at_end() && peek() == '}') {
            advance();
            return true;
        }
        while (true) {
            skip_space();
            if (at_end())
                return error("EOF while parsing an object");
            if (peek() != '"')
                return error("key must be a string");
            std::string key;
            if (!parse_string(key))
                return false;
            skip_space();
            if (at_end())
                return error("EOF while parsing an object");
            if (peek() != ':')
                return error("expected `:`");
            advance();
            skip_space();
            JsonNode value;
            if (!parse_value(value, depth + 1))
                return false;
            // A repeated key is appended like any other, so the order and the duplicates of the
            // text survive in the tree.
            node.members.emplace_back(std::move(key), std::move(value));
            skip_space();
            if (at_end())
                return error("EOF while parsing an object");
            if (peek() == ',') {
                advance();
                continue;
            }
            if (peek() == '}') {
                advance();
                return true;
            }
            return error("expected `,` or `}`");
        }
    }

    bool read_hex4(std::uint32_t& value)
    {
        // Takes exactly four digits of either case, each shifting the sum by one hex place: "00e9"
        // runs 0, 0, 14, 14 * 16 + 9 = 233.
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end())
                return error("EOF while parsing a string");
            char c = peek();
            std::uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return error("invalid escape");
            value = value * 16 + digit;
            advance();
        }
        return true;
    }

    static void append_utf8(std::string& out, std::uint32_t c)
    {
        // Picks the length by the size of the code point, 1 to 4 bytes. U+00E9 takes two: 0xC0 | 3
        // = C3 and 0x80 | 0x29 = A9. Surrogates must not come here, since their bytes would not be
        // valid UTF-8; parse_escape has refused or joined them.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    bool parse_escape(std::string& out)
    {
        if (at_end())
            return error("EOF while parsing a string");
        // The backslash is already consumed. The cursor moves past the letter before it is judged,
        // so the column of "invalid escape" lies one after the letter.
        char c = peek();
        advance();
        switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return error("invalid escape");
        }
        std::uint32_t first = 0;
        if (!read_hex4(first))
            return false;
        // A low surrogate is valid only as the second half of a pair, which is read further down.
        if (first >= 0xDC00 && first <= 0xDFFF)
            return error("lone leading surrogate in hex escape");
        if (first >= 0xD800 && first <= 0xDBFF) {
            // substr shortens itself near the end of the text, so a text that stops here compares
            // unequal instead of being read past its end.
            if (text_.substr(offset_, 2) != "\\u")
                return error("unexpected end of hex escape");
            advance();
            advance();
            std::uint32_t second = 0;
            if (!read_hex4(second))
                return false;
            if (second < 0xDC00 || second > 0xDFFF)
                return error("lone leading surrogate in hex escape");
            // Each half carries ten bits above 0x10000. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            first = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
        }
        append_utf8(out, first);
        return true;
    }

    bool parse_string(std::string& out)
    {
        advance();  // opening quote
        // Plain bytes are not copied one by one: the run from here to the next escape or closing
        // quote is appended at once, and a new run begins after each escape.
        std::size_t run_start = offset_;
        while (true) {
            if (at_end())
                return error("EOF while parsing a string");
            char c = peek();
            if (c == '"') {
                out.append(text_.substr(run_start, offset_ - run_start));
                advance();
                break;
            }
            // Without the cast a signed char would make the bytes from 0x80 up negative, and all
            // non-ASCII text would count as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return error("control character (\\u0000-\\u001F) found while parsing a string");
            if (c == '\\') {
                out.append(text_.substr(run_start, offset_ - run_start));
                advance();
                if (!parse_escape(out))
                    return false;
                run_start = offset_;
                continue;
            }
            advance();
        }
        // Checked once on the finished string. The escapes add only valid UTF-8, so a failure
        // comes from raw bytes in the text, and the position reported is just after the closing
        // quote.
        if (!is_valid_utf8(out))
            return error("invalid unicode code point");
        return true;
    }

    bool parse_number(JsonNode& node)
    {
        // First walks the literal by JSON's grammar, then converts exactly that stretch. The walk
        // is needed because from_chars would accept forms that JSON forbids, such as "01" or "1.".
        std::size_t start = offset_;
        bool negative = false;
        bool integral = true;
        if (peek() == '-') {
            negative = true;
            advance();
        }
        if (at_end() || !(peek() >= '0' && peek() <= '9'))
            return error("invalid number");
        // A leading zero must be the whole integer part: "0" and "0.5" go on, "01" is refused.
        if (peek() == '0') {
            advance();
            if (!at_end() && peek() >= '0' && peek() <= '9')
                return error("invalid number");
        } else {
            while (!at_end() && peek() >= '0' && peek() <= '9')
                advance();
        }
        if (!at_end() && peek() == '.') {
            integral = false;
            advance();
            if (at_end() || !(peek() >= '0' && peek() <= '9'))
                return error("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9')
                advance();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            advance();
            if (!at_end() && (peek() == '+' || peek() == '-'))
                advance();
            if (at_end() || !(peek() >= '0' && peek() <= '9'))
                return error("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9')
                advance();
        }
        std::string_view literal = text_.substr(start, offset_ - start);
        const char* first = literal.data();
        const char* last = literal.data() + literal.size();
        if (integral && !negative) {
            std::uint64_t value = 0;
            // 18446744073709551615 is the largest that fits; one more fails here and falls through
            // to the floating-point reading, losing precision but not the value's size.
            if (std::from_chars(first, last, value).ec == std::errc{}) {
                node.kind = JsonNode::Kind::Unsigned;
                node.unsigned_value = value;
                return true;
            }
        } else if (integral) {
            // "-0" is not an integer to the page's JSON reader: it reads as the float -0.0.
            std::int64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc{} && value < 0) {
                node.kind = JsonNode::Kind::Signed;
                node.signed_value = value;
                return true;
            }
        }
        // Fractions, exponents, "-0" and integers beyond 64 bits are read as floating point.
        double value = 0;
        // from_chars ignores the locale, so the point is the decimal separator everywhere. "-0"
        // arrives here and keeps its sign as -0.0.
        auto parsed = std::from_chars(first, last, value);
        // from_chars leaves `value` unset in this case and does not tell which end was passed.
        // "1e400" is refused, while "-1e-400" is rounded to -0.0.
        if (parsed.ec == std::errc::result_out_of_range) {
            if (overflows(literal))
                return error("number out of range");
            value = negative ? -0.0 : 0.0;
        }
        node.kind = JsonNode::Kind::Float;
        node.float_value = value;
        return true;
    }

    std::string_view text_;
    std::size_t offset_ = 0;
    // Lines count from 1 but column_ is the number of bytes already passed on the line; 1 is added
    // wherever a column is given out.
    std::size_t line_ = 1;
    std::size_t column_ = 0;
    // Holds the message of the innermost refusal, as callers that get false return at once without
    // writing their own.
    std::string error_;
};

// Whether Rust's Debug form writes the character as an escape: control, format, private-use,
// unassigned and separator characters other than the space, and combining marks.
bool debug_escapes(UChar32 c)
{
    if (c == ' ')
        return false;
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
        return true;
    default:
        // The general category does not cover all combining marks; this property catches them, for
        // instance the combining acute accent U+0301.
        return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
    }
}

// The text as the page's JSON reader quotes a found string in its refusals.
std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (offset < length) {
        int32_t start = offset;
        UChar32 c = 0;
        // Moves `offset` past one character and gives a negative `c` for an ill-formed sequence.
        // Such bytes fail the `c >= 0` test below and are copied as they are.
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, length, c);
        switch (c) {
        // `continue` belongs to the while loop, so these characters skip the general handling
        // after the switch.
        case '\0': out += "\\0"; continue;
        case '\t': out += "\\t"; continue;
        case '\r': out += "\\r"; continue;
        case '\n': out += "\\n"; continue;
        case '\\': out += "\\\\"; continue;
        case '"': out += "\\\""; continue;
        default: break;
        }
        if (c >= 0 && debug_escapes(c)) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
            out += buffer;
        } else {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
        }
    }
    return out + "\"";
}

}  // namespace

// Searches from the back, so of repeated keys the last wins: in {"a":1,"a":2} the key "a" gives 2.
// Null means there is no such member. The pointer leads into `members` and holds only while that
// is left unchanged.
const JsonNode* JsonNode::find(std::string_view key) const
{
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (it->first == key)
            return &it->second;
    }
    return nullptr;
}

Result<JsonNode> parse_json_document(std::string_view text) { return DocumentParser(text).parse(); }

// Sorts the members of every object in the tree by the bytes of their keys and drops all but the
// last of equal ones: {"b":1,"a":2,"b":3} becomes {"a":2,"b":3}. Lists keep their order, but
// objects inside them are sorted too.
JsonNode with_page_member_order(JsonNode value)
{
    for (auto& item : value.items)
        item = with_page_member_order(std::move(item));
    if (value.kind == JsonNode::Kind::Object) {
        std::map<std::string, JsonNode> by_key;
        for (auto& [key, member] : value.members)
            by_key.insert_or_assign(std::move(key), with_page_member_order(std::move(member)));
        value.members.clear();
        // Map keys are const and so are copied, while the member can be moved out.
        for (auto& [key, member] : by_key)
            value.members.emplace_back(key, std::move(member));
    }
    return value;
}

// Gives the kind with its value for scalars, such as "integer `-5`", but only the kind for lists
// and objects, so their contents never swell a message. Strings pass through debug_quoted, which
// keeps control characters out of it.
std::string describe_json_value(const JsonNode& value)
{
    switch (value.kind) {
    case JsonNode::Kind::Null: return "null";
    case JsonNode::Kind::Boolean: return value.boolean ? "boolean `true`" : "boolean `false`";
    case JsonNode::Kind::Signed: return "integer `" + std::to_string(value.signed_value) + "`";
    case JsonNode::Kind::Unsigned: return "integer `" + std::to_string(value.unsigned_value) + "`";
    case JsonNode::Kind::Float: return "floating point `" + format_f64(value.float_value) + "`";
    case JsonNode::Kind::String: return "string " + debug_quoted(value.text);
    case JsonNode::Kind::Array: return "sequence";
    case JsonNode::Kind::Object: return "map";
    }
    return "null";
}

}  // namespace dravin
