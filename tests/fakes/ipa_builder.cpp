/*
 * Turns JSON values into property lists and packs named byte strings into a ZIP file with libzip.
 * plist_bytes builds a libplist tree through plist_of and serialises it, app_ipa places those
 * bytes in an in-memory IpaContents, and write_zip is the step that touches the disk. libzip puts
 * off the real writing until zip_close, so the archive is complete only when that call has
 * succeeded.
 */
#include "fakes/ipa_builder.h"

#include <plist/plist.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>

namespace dravin::testing {
namespace {

// Recurses through arrays and objects and returns a new node that the caller owns. Adding a child
// hands it to its parent, so freeing the root releases the whole tree. A JSON null has no case of
// its own and becomes an empty string.
plist_t plist_of(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::string:
        return plist_new_string(value.get_ref<const std::string&>().c_str());
    case nlohmann::json::value_t::boolean:
        return plist_new_bool(value.get<bool>() ? 1 : 0);
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_integer:
        return plist_new_uint(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
        return plist_new_real(value.get<double>());
    case nlohmann::json::value_t::array: {
        plist_t array = plist_new_array();
        for (const auto& item : value)
            plist_array_append_item(array, plist_of(item));
        return array;
    }
    case nlohmann::json::value_t::object: {
        plist_t dict = plist_new_dict();
        for (const auto& [key, item] : value.items())
            plist_dict_set_item(dict, key.c_str(), plist_of(item));
        return dict;
    }
    default:
        return plist_new_string("");
    }
}

}  // namespace

std::string plist_bytes(const nlohmann::json& value, PlistFormat format)
{
    plist_t root = plist_of(value);
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == PlistFormat::Binary)
        plist_to_bin(root, &bytes, &length);
    else
        plist_to_xml(root, &bytes, &length);
    // The length comes from libplist because a binary list can contain zero bytes. If no buffer
    // was produced, the result is an empty string.
    std::string result(bytes ? bytes : "", bytes ? length : 0);
    std::free(bytes);
    plist_free(root);
    return result;
}

// For app "Demo" the entries are Payload/Demo.app/, its Info.plist, a 4096-byte filler executable
// Payload/Demo.app/Demo and, when licensed, SC_Info/Demo.sinf in the same folder with the text
// "sinf-of-Demo".
IpaContents app_ipa(const std::string& app, const nlohmann::json& info, PlistFormat format, bool licensed)
{
    std::string folder = "Payload/" + app + ".app/";
    IpaContents contents{
        .entries = {
            {.name = folder, .data = "", .stored = true},
            {.name = folder + "Info.plist", .data = plist_bytes(info, format), .stored = false},
            {.name = folder + app, .data = std::string(4096, '\x7f'), .stored = false},
        },
        .comment = std::nullopt,
    };
    if (licensed)
        contents.entries.push_back({.name = folder + "SC_Info/" + app + ".sinf", .data = "sinf-of-" + app, .stored = true});
    return contents;
}

bool write_zip(const std::filesystem::path& path, const IpaContents& contents, std::string* error)
{
    int code = 0;
    // ZIP_TRUNCATE drops the entries of an archive already at this path, so the result holds the
    // given contents alone.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    auto failed = [&](const char* text) {
        if (error)
            *error = text;
        return false;
    };
    if (!archive)
        return failed("cannot create the archive");
    for (const auto& entry : contents.entries) {
        zip_int64_t index = -1;
        // A name ending in a slash makes a directory entry; its data is ignored.
        if (!entry.name.empty() && entry.name.back() == '/') {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip reads the data when the archive is closed, so it keeps its own copy.
            void* copy = std::malloc(entry.data.size() + 1);
            std::memcpy(copy, entry.data.data(), entry.data.size());
            // The last argument lets libzip free the copy together with the source. The archive
            // takes over the source when zip_file_add succeeds; after a failure it still has to be
            // freed here.
            zip_source_t* source = zip_source_buffer(archive, copy, entry.data.size(), 1);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0)
                zip_source_free(source);
        }
        if (index < 0) {
            zip_discard(archive);
            return failed("cannot add an entry");
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    if (contents.comment)
        zip_set_archive_comment(archive, contents.comment->data(), static_cast<zip_uint16_t>(contents.comment->size()));
    // A successful zip_close also frees the handle, while a failed one leaves it open, hence the
    // discard.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return failed("cannot write the archive");
    }
    return true;
}

}  // namespace dravin::testing
