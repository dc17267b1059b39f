#pragma once
// Writes JSON text member by member, so records keep their declaration order.
// Compact for results and events; Pretty (two-space indent) for the files we keep.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravin {

class JsonWriter {
public:
    enum class Style { Compact, Pretty };
    explicit JsonWriter(Style style = Style::Compact) : style_(style) {}

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view name);

    JsonWriter& string(std::string_view text);
    JsonWriter& boolean(bool flag);
    JsonWriter& null();
    JsonWriter& unsigned_integer(std::uint64_t number);
    JsonWriter& signed_integer(std::int64_t number);
    JsonWriter& f64(double number);
    JsonWriter& optional_string(const std::optional<std::string>& text);
    JsonWriter& optional_boolean(const std::optional<bool>& flag);
    // A value built as JSON rather than as a record: object members in byte order of their keys.
    JsonWriter& value(const nlohmann::json& json);
    // Text that is already one JSON value in this writer's style.
    JsonWriter& raw(std::string_view json_text);

    // Shorthands for `key(name).x(...)`.
    template <class T>
    JsonWriter& member(std::string_view name, const T& v);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    struct Level {
        bool object;
        std::size_t count;
    };
    void before_value();
    void newline_indent(std::size_t depth);
    JsonWriter& close(char bracket);

    Style style_;
    std::string out_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

// The shortest decimal that reads back to the same double; whole numbers keep ".0",
// very small or large magnitudes use an exponent ("1e-7", "1e16").
std::string format_f64(double number);
void append_json_string(std::string& out, std::string_view text);

template <>
inline JsonWriter& JsonWriter::member(std::string_view name, const std::string& v) { return key(name).string(v); }
template <>
inline JsonWriter& JsonWriter::member(std::string_view name, const bool& v) { return key(name).boolean(v); }
template <>
inline JsonWriter& JsonWriter::member(std::string_view name, const std::uint64_t& v) { return key(name).unsigned_integer(v); }
template <>
inline JsonWriter& JsonWriter::member(std::string_view name, const double& v) { return key(name).f64(v); }
template <>
inline JsonWriter& JsonWriter::member(std::string_view name, const std::optional<std::string>& v) { return key(name).optional_string(v); }
template <>
inline JsonWriter& JsonWriter::member(std::string_view name, const std::optional<bool>& v) { return key(name).optional_boolean(v); }

}  // namespace dravin
