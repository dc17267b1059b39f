#pragma once
// Inputs that once crashed or misled a reader; the unit tests, the headless tests and the
// fuzz corpora share them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dravin::testing {

// An XML property list of `depth` nested arrays.
inline std::string deep_xml_plist(std::size_t depth)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    text.reserve(text.size() + depth * 15 + 20);
    for (std::size_t i = 0; i < depth; ++i)
        text += "<array>";
    for (std::size_t i = 0; i < depth; ++i)
        text += "</array>";
    return text + "\n</plist>\n";
}

// A binary property list whose objects are arrays; `refs[i]` lists the objects that
// array i holds. Object 0 is the top. References and offsets are four bytes wide.
inline std::string binary_plist_of_arrays(const std::vector<std::vector<std::uint32_t>>& refs)
{
    auto put = [](std::string& out, std::uint64_t value, int width) {
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
            out += static_cast<char>((value >> shift) & 0xFF);
    };
    std::string data = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& items : refs) {
        offsets.push_back(data.size());
        if (items.size() < 15) {
            data += static_cast<char>(0xA0 | items.size());
        } else {
            data += static_cast<char>(0xAF);
            data += static_cast<char>(0x13);
            put(data, items.size(), 8);
        }
        for (auto item : items)
            put(data, item, 4);
    }
    std::uint64_t table = data.size();
    for (auto offset : offsets)
        put(data, offset, 4);
    data.append(6, '\0');
    data += static_cast<char>(4);  // offset size
    data += static_cast<char>(4);  // reference size
    put(data, refs.size(), 8);
    put(data, 0, 8);
    put(data, table, 8);
    return data;
}

// `depth` arrays, each holding the next.
inline std::string deep_binary_plist(std::size_t depth)
{
    std::vector<std::vector<std::uint32_t>> refs(depth);
    for (std::size_t i = 0; i + 1 < depth; ++i)
        refs[i] = {static_cast<std::uint32_t>(i + 1)};
    return binary_plist_of_arrays(refs);
}

// `depth` arrays, each holding the next twice: 2^depth nodes once every reference is expanded.
inline std::string doubling_binary_plist(std::size_t depth)
{
    std::vector<std::vector<std::uint32_t>> refs(depth);
    for (std::size_t i = 0; i + 1 < depth; ++i)
        refs[i] = {static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(i + 1)};
    return binary_plist_of_arrays(refs);
}

// A JSON text of `depth` nested arrays around `inner`.
inline std::string deep_json(std::size_t depth, const std::string& inner = "")
{
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

}  // namespace dravin::testing
