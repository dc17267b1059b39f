// The output-line splitter: cutting the stream into other chunks never changes the lines.
// The first byte chooses the line limit, the next ones the chunk sizes.
#include "tools/output_lines.h"

#include "fuzz_support.h"

#include <vector>

namespace {

// Feeds the stream in chunks and gathers the lines in order. The bytes of cuts are used in turn,
// starting over at the end; with no cuts the whole stream is one chunk.
std::vector<std::string> split(std::string_view stream, std::size_t limit, std::string_view cuts)
{
    dravin::OutputLineSplitter splitter(limit);
    std::vector<std::string> lines;
    std::size_t cut = 0;
    while (!stream.empty()) {
        std::size_t length = cuts.empty() ? stream.size() : static_cast<unsigned char>(cuts[cut++ % cuts.size()]) % 17;
        // A byte gives 0 to 16, and 0 is raised to 1 so that the loop always advances: byte 17
        // gives 0, then 1, and byte 35 gives 1. The last chunk shrinks to what is left.
        length = std::min(std::max<std::size_t>(length, 1), stream.size());
        for (auto& line : splitter.feed(stream.substr(0, length)))
            lines.push_back(std::move(line));
        stream.remove_prefix(length);
    }
    if (auto last = splitter.finish())
        lines.push_back(std::move(*last));
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view rest = dravin::fuzz::as_text(data, size);
    if (rest.size() < 2)
        return 0;
    // The limit runs from 1 to 64, never 0: byte 64 gives 1, byte 63 gives 64.
    std::size_t limit = 1 + static_cast<unsigned char>(rest[0]) % 64;
    rest.remove_prefix(1);
    std::string_view cuts = dravin::fuzz::take_part(rest);
    auto whole = split(rest, limit, {});
    DRAVIN_FUZZ_CHECK(split(rest, limit, cuts) == whole);
    dravin::RunLog log(limit * 4);
    for (const auto& line : whole) {
        DRAVIN_FUZZ_CHECK(!line.empty());
        log.append(line);
    }
    (void)log.joined();
    return 0;
}
