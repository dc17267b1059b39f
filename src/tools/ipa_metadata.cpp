/*
 * Opens an IPA as a zip archive and answers two questions: what its Info.plist says about the app,
 * and whether a licence entry is present. Both metadata readers, from a path and from memory, end
 * in metadata_of, which finds the plist's index, reads that entry whole and parses it; a null
 * archive or a failure at one of these steps gives an IpaInfo with no field set. The licence check
 * looks at entry names only and opens no entry. Archive and entry handles sit in unique_ptr with
 * the deleters below, so early returns release them.
 */
#include "tools/ipa_metadata.h"

#include "tools/plist_values.h"

#include <zip.h>

#include <memory>
#include <string_view>

namespace dravin {
namespace {

// zip_discard closes without writing anything back. Unlike zip_close it cannot fail and leave the
// handle open, so it fits a deleter.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// An Info.plist larger than this is no application's; reading it would only cost memory.
constexpr zip_uint64_t info_plist_limit = 16u * 1024 * 1024;

// Tests both ends and not the middle: Payload/A.app/Watch/W.app/Info.plist passes too, while a
// plist directly in an .appex folder does not.
bool is_app_info_plist(std::string_view name)
{
    return name.starts_with("Payload/") && name.ends_with(".app/Info.plist");
}

// Payload/<name>.app/Info.plist with nothing nested in between.
bool is_top_level_info_plist(std::string_view name)
{
    // The name must already start with "Payload/", since substr throws for a shorter string;
    // find_info_plist tests that first. For Payload/A.app/Watch/W.app/Info.plist the text from the
    // first slash is /Watch/W.app/Info.plist, so the result is false.
    std::string_view inner = name.substr(std::string_view("Payload/").size());
    auto slash = inner.find('/');
    return slash != std::string_view::npos && inner.substr(slash) == "/Info.plist";
}

std::optional<zip_uint64_t> find_info_plist(zip_t* archive)
{
    // The fallback: the first nested match in archive order, returned only when the whole scan
    // meets no top-level plist.
    std::optional<zip_uint64_t> first;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
        if (!raw || !is_app_info_plist(raw))
            continue;
        if (is_top_level_info_plist(raw))
            return static_cast<zip_uint64_t>(index);
        if (!first)
            first = static_cast<zip_uint64_t>(index);
    }
    return first;
}

std::optional<std::string> read_entry(zip_t* archive, zip_uint64_t index)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The stated size decides the allocation below, so an entry without one is refused like one
    // over the limit. Exactly 16 MiB still passes.
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) || stat.size > info_plist_limit)
        return std::nullopt;
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry)
        return std::nullopt;
    std::string data(static_cast<std::size_t>(stat.size), '\0');
    zip_uint64_t done = 0;
    // zip_fread may deliver less than asked, hence the loop. Zero before stat.size means the data
    // is shorter than stated. An empty entry skips the loop.
    while (done < stat.size) {
        zip_int64_t got = zip_fread(entry.get(), data.data() + done, stat.size - done);
        if (got <= 0)
            return std::nullopt;
        done += static_cast<zip_uint64_t>(got);
    }
    // A read that ends early or fails its checksum shows up only at the end of the data.
    char extra;
    // Only 0, a proper end, is accepted: 1 means more data than the stated size, -1 a read error.
    if (zip_fread(entry.get(), &extra, 1) != 0)
        return std::nullopt;
    return data;
}

IpaInfo metadata_of(zip_t* archive)
{
    if (!archive)
        return {};
    auto index = find_info_plist(archive);
    if (!index)
        return {};
    auto data = read_entry(archive, *index);
    if (!data)
        return {};
    PlistHandle root = parse_plist(*data);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return {};
    return IpaInfo{
        .bundle_id = plist_first_value(root.get(), {"CFBundleIdentifier"}),
        .name = plist_first_value(root.get(), {"CFBundleDisplayName", "CFBundleName"}),
        .version = plist_first_value(root.get(), {"CFBundleShortVersionString", "CFBundleVersion"}),
        .minimum_ios = plist_first_value(root.get(), {"MinimumOSVersion"}),
    };
}

}  // namespace

IpaInfo read_ipa_metadata(const std::filesystem::path& path)
{
    int error = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
    return metadata_of(archive.get());
}

bool ipa_holds_licence(const std::filesystem::path& path)
{
    int error = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
    if (!archive)
        return false;
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const char* raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
        if (!raw)
            continue;
        std::string_view name(raw);
        if (!name.starts_with("Payload/") || !name.ends_with(".sinf"))
            continue;
        std::string_view inner = name.substr(std::string_view("Payload/").size());
        auto slash = inner.find('/');
        // Payload/A.app/SC_Info/A.sinf gives slash 5 and the rest SC_Info/A.sinf, which counts. A
        // licence of a nested bundle has a rest that starts with another folder, such as PlugIns/,
        // and does not.
        if (slash == std::string_view::npos || !inner.substr(0, slash).ends_with(".app"))
            continue;
        std::string_view rest = inner.substr(slash + 1);
        // SC_Info/<name>.sinf itself, nothing nested below it.
        if (rest.starts_with("SC_Info/") && rest.find('/', 8) == std::string_view::npos)
            return true;
    }
    return false;
}

IpaInfo read_ipa_metadata_from_bytes(std::string_view bytes)
{
    // The 0 tells libzip not to free the buffer. It reads the caller's bytes in place, so they
    // must outlive the archive, which is closed before this function returns.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, nullptr);
    if (!source)
        return {};
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, nullptr));
    // The archive takes over the source only when opening succeeds. After a failure the source
    // still belongs to this function and would leak without the free.
    if (!archive) {
        zip_source_free(source);
        return {};
    }
    return metadata_of(archive.get());
}

}  // namespace dravin
