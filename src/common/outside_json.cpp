/*
 * Reads JSON text into nlohmann values while keeping hostile shapes of input bounded. One path
 * scans the brackets first and parses only if the nesting fits; the other feeds parser events
 * through a builder that counts values and depth as the tree grows, and stops at the first one
 * over a limit. The first answers only with a value or nothing, the second also says why it
 * refused.
 */
#include "common/outside_json.h"

#include <string>

namespace dravin {
namespace {

using nlohmann::json;

// nlohmann's own tree builder, with every value counted and every container's depth checked
// before it is built.
class BoundedBuilder {
public:
    // The tree is written straight into root, which must outlive the builder. With false, the tree
    // builder does not throw on parse errors.
    BoundedBuilder(json& root, OutsideJsonLimits limits) : tree_(root, false), limits_(limits) {}

    bool null() { return admit() && tree_.null(); }
    bool boolean(bool value) { return admit() && tree_.boolean(value); }
    bool number_integer(json::number_integer_t value)
    {
        if (!admit())
            return false;
        // Only a literal with a minus sign arrives here, so 0 was "-0": a float, as our own
        // reader and the page's take it.
        return value == 0 ? tree_.number_float(-0.0, "-0") : tree_.number_integer(value);
    }
    bool number_unsigned(json::number_unsigned_t value) { return admit() && tree_.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& literal)
    {
        return admit() && tree_.number_float(value, literal);
    }
    bool string(json::string_t& value) { return admit() && tree_.string(value); }
    bool binary(json::binary_t& value) { return admit() && tree_.binary(value); }
    // Admission comes first, so a container over both limits is refused for the number of values.
    bool start_object(std::size_t size) { return admit() && deeper() && tree_.start_object(size); }
    // Member names are not counted as values; the value that follows is.
    bool key(json::string_t& key) { return tree_.key(key); }
    bool end_object()
    {
        --depth_;
        return tree_.end_object();
    }
    bool start_array(std::size_t size) { return admit() && deeper() && tree_.start_array(size); }
    bool end_array()
    {
        --depth_;
        return tree_.end_array();
    }
    // Returning false ends the parse; the kept text becomes the failure's description.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error)
    {
        error_ = error.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    // With a limit of 3 the fourth value is refused. A limit of 0 refuses even the root.
    bool admit()
    {
        if (++values_ <= limits_.values)
            return true;
        error_ = "more than " + std::to_string(limits_.values) + " values";
        return false;
    }
    // The outermost container is level 1. A refusal leaves depth_ raised, which does no harm
    // because parsing ends there.
    bool deeper()
    {
        if (++depth_ <= limits_.depth)
            return true;
        error_ = "nested deeper than " + std::to_string(limits_.depth) + " levels";
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<json> tree_;
    OutsideJsonLimits limits_;
    std::size_t values_ = 0;
    std::size_t depth_ = 0;
    std::string error_;
};

}  // namespace

bool json_nesting_within(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        if (in_string) {
            // Skips the escaped character, so \" does not end the string.
            if (c == '\\')
                ++at;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            // With a limit of 1, [[1]] is refused at its second bracket.
            if (++depth > limit)
                return false;
            break;
        case ']':
        case '}':
            // A stray closing bracket must not wrap the unsigned depth around.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

std::optional<nlohmann::json> parse_outside_json(std::string_view text, std::size_t limit)
{
    // Has to come before the parse, so that no tree is built from a text nested too deep.
    if (!json_nesting_within(text, limit))
        return std::nullopt;
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

Result<nlohmann::json> read_bounded_json(std::string_view text, OutsideJsonLimits limits)
{
    // nlohmann skips a byte-order mark; a strict reader refuses it.
    if (text.starts_with("\xEF\xBB\xBF"))
        return fail("a byte-order mark before the value");
    json root;
    BoundedBuilder builder(root, limits);
    // The final true refuses anything but white space after the value.
    if (!json::sax_parse(text, &builder, json::input_format_t::json, true))
        return fail(builder.error().empty() ? std::string("not a JSON value") : builder.error());
    return root;
}

}  // namespace dravin
