#include "tools/plist_nesting.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace dravin {
namespace {

bool is_name_end(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>'; }

// Where the text after `at` reaches `terminator`, just past it; npos when it never does.
std::size_t past(std::string_view text, std::size_t at, std::string_view terminator)
{
    auto found = text.find(terminator, at);
    return found == std::string_view::npos ? found : found + terminator.size();
}

}  // namespace

bool xml_nesting_within(std::string_view xml, std::size_t limit)
{
    std::vector<std::string_view> open;
    std::size_t at = 0;
    while ((at = xml.find('<', at)) != std::string_view::npos) {
        std::string_view rest = xml.substr(at);
        std::size_t next;
        if (rest.starts_with("<!--"))
            next = past(xml, at + 4, "-->");
        else if (rest.starts_with("<![CDATA["))
            next = past(xml, at + 9, "]]>");
        else if (rest.starts_with("<?"))
            next = past(xml, at + 2, "?>");
        else if (rest.starts_with("<!"))
            next = past(xml, at + 2, ">");
        else if (rest.starts_with("</")) {
            std::size_t name_end = at + 2;
            while (name_end < xml.size() && !is_name_end(xml[name_end]))
                ++name_end;
            std::string_view name = xml.substr(at + 2, name_end - at - 2);
            if (open.empty() || open.back() != name)
                return false;
            open.pop_back();
            next = past(xml, name_end, ">");
        } else {
            std::size_t name_end = at + 1;
            while (name_end < xml.size() && !is_name_end(xml[name_end]))
                ++name_end;
            std::size_t close = xml.find('>', name_end);
            if (close == std::string_view::npos)
                return true;  // cut off: no element opens
            std::string_view tag = xml.substr(at, close - at);
            // Only a plain "<name .../>" is taken as empty; with quotes about, a reader that
            // honours them might see the "/" inside a value, so the element counts as open.
            bool empty = tag.ends_with('/') && tag.find_first_of("\"'") == std::string_view::npos;
            if (!empty) {
                if (open.size() >= limit)
                    return false;
                open.push_back(xml.substr(at + 1, name_end - at - 1));
            }
            next = close + 1;
        }
        if (next == std::string_view::npos)
            return true;
        at = next;
    }
    return true;
}

namespace {

class BinaryGraph {
public:
    explicit BinaryGraph(std::string_view data) : data_(data) {}

    // Reads the trailer and checks that the offset table lies inside the data.
    bool open()
    {
        if (data_.size() < 8 + 32)
            return false;
        std::size_t trailer = data_.size() - 32;
        offset_size_ = byte(trailer + 6);
        ref_size_ = byte(trailer + 7);
        objects_ = number(trailer + 8, 8);
        root_ = number(trailer + 16, 8);
        table_ = number(trailer + 24, 8);
        if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8)
            return false;
        if (objects_ == 0 || root_ >= objects_ || table_ > trailer)
            return false;
        return objects_ <= (trailer - table_) / offset_size_;
    }

    std::uint64_t root() const { return root_; }

    struct Container {
        std::size_t refs_at;
        std::uint64_t ref_count;
    };

    // The references of the object when it is an array, set or dictionary whose reference
    // list lies inside the data; none for any other object, which nests nothing. `unknown`
    // is set for a length this check cannot read.
    std::optional<Container> container(std::uint64_t index, bool& unknown) const
    {
        if (index >= objects_)
            return std::nullopt;
        std::uint64_t offset = number(static_cast<std::size_t>(table_ + index * offset_size_), offset_size_);
        if (offset >= data_.size())
            return std::nullopt;
        auto at = static_cast<std::size_t>(offset);
        unsigned marker = byte(at);
        unsigned type = marker >> 4;
        if (type < 0xA || type > 0xD)
            return std::nullopt;
        std::uint64_t count = marker & 0xF;
        ++at;
        if (count == 0xF) {
            if (at >= data_.size() || (byte(at) >> 4) != 0x1)
                return std::nullopt;
            std::size_t width = std::size_t{1} << (byte(at) & 0xF);
            if (width > 8) {
                unknown = true;
                return std::nullopt;
            }
            ++at;
            if (width > data_.size() - at)
                return std::nullopt;
            count = number(at, width);
            at += width;
        }
        std::uint64_t refs = type == 0xD ? count * 2 : count;
        if (type == 0xD && count > UINT64_MAX / 2)
            return std::nullopt;
        if (refs > (data_.size() - at) / ref_size_)
            return std::nullopt;
        return Container{at, refs};
    }

    std::uint64_t reference(const Container& container, std::uint64_t which) const
    {
        return number(container.refs_at + static_cast<std::size_t>(which) * ref_size_, ref_size_);
    }

private:
    unsigned byte(std::size_t at) const { return static_cast<unsigned char>(data_[at]); }

    std::uint64_t number(std::size_t at, std::size_t width) const
    {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value = (value << 8) | byte(at + i);
        return value;
    }

    std::string_view data_;
    std::size_t offset_size_ = 0;
    std::size_t ref_size_ = 0;
    std::uint64_t objects_ = 0;
    std::uint64_t root_ = 0;
    std::uint64_t table_ = 0;
};

struct Measure {
    std::size_t height = 0;  // containers on the longest path down, this one included
    std::size_t nodes = 1;   // nodes when every reference is expanded
};

}  // namespace

bool binary_plist_nesting_within(std::string_view data, std::size_t limit, std::size_t node_limit)
{
    BinaryGraph graph(data);
    if (!graph.open())
        return false;

    struct Frame {
        std::uint64_t index;
        BinaryGraph::Container container;
        std::uint64_t next = 0;
        Measure measure{1, 1};
    };
    // Containers already measured; a container met again while still open is a cycle.
    std::unordered_map<std::uint64_t, std::optional<Measure>> seen;
    std::vector<Frame> path;

    // Adds a finished child to the open container on top of `path`.
    auto add_child = [&](const Measure& child) {
        Frame& parent = path.back();
        if (path.size() + child.height > limit)
            return false;
        parent.measure.height = std::max(parent.measure.height, child.height + 1);
        parent.measure.nodes += child.nodes;
        return parent.measure.nodes <= node_limit;
    };
    // Opens the object as a new frame, or measures it at once; false ends the check.
    auto enter = [&](std::uint64_t index, std::optional<Measure>& done) {
        bool unknown = false;
        auto container = graph.container(index, unknown);
        if (unknown)
            return false;
        if (!container) {
            done = Measure{0, 1};
            return true;
        }
        auto known = seen.find(index);
        if (known != seen.end()) {
            if (!known->second)
                return false;
            done = known->second;
            return true;
        }
        if (path.size() >= limit)
            return false;
        seen.emplace(index, std::nullopt);
        path.push_back(Frame{index, *container});
        return true;
    };

    std::optional<Measure> root;
    if (!enter(graph.root(), root))
        return false;
    if (root)
        return true;
    while (!path.empty()) {
        Frame& top = path.back();
        if (top.next < top.container.ref_count) {
            std::uint64_t child = graph.reference(top.container, top.next++);
            std::optional<Measure> done;
            if (!enter(child, done))
                return false;
            if (done && !add_child(*done))
                return false;
            continue;
        }
        Measure finished = top.measure;
        seen[top.index] = finished;
        path.pop_back();
        if (!path.empty() && !add_child(finished))
            return false;
    }
    return true;
}

}  // namespace dravin
