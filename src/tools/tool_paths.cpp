/*
 * Turns tool names into paths and builds the PATH that a tool's child process gets. The lookup
 * places are read from the environment once, each tool is then searched through them in order, and
 * the first hit wins. A result without a folder part stands for "not found", which
 * resolve_tool_paths tests for the client and its companion. The helpers after it work on path
 * text alone and never touch the disk.
 */
#include "tools/tool_paths.h"

#include "common/unicode_text.h"
#include "platform/environment.h"
#include "platform/process_conventions.h"
#include "tools/tool_files.h"

#include <vector>

namespace dravin {
namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

bool path_exists(const fs::path& path)
{
    // The error_code overload does not throw: a place that cannot be examined counts as holding
    // nothing.
    std::error_code error;
    return fs::exists(path, error);
}

std::vector<std::string> split_path_list(std::string_view list)
{
    std::vector<std::string> elements;
    std::size_t start = 0;
    while (start <= list.size()) {
        auto end = list.find(path_list_separator, start);
        if (end == std::string_view::npos)
            end = list.size();
        // Empty elements are dropped, since POSIX reads one as the current folder: with ":" as
        // separator, "/a::/b:" gives "/a" and "/b".
        if (end > start)
            elements.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return elements;
}

// Only absolute elements count: a relative one would depend on the folder we run in.
std::optional<fs::path> find_on_program_path(const std::optional<std::string>& path_variable, const std::string& file)
{
    if (!path_variable)
        return std::nullopt;
    for (const auto& element : split_path_list(*path_variable)) {
        fs::path folder(element);
        if (!folder.is_absolute())
            continue;
        auto candidate = folder / file;
        if (is_executable_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

}  // namespace

ToolLookupPlaces tool_lookup_places(Environment& environment)
{
    return ToolLookupPlaces{
        .resource_dir = environment.tools_dir(),
        .current_dir = environment.current_dir(),
        .path_variable = environment.path_variable(),
    };
}

std::string resolve_tool_path(const ToolLookupPlaces& places, std::string_view tool)
{
    std::string file = std::string(tool) + std::string(executable_suffix);
    // Existence alone decides here, so a file that cannot be run still hides one further along.
    if (!places.resource_dir.empty()) {
        auto candidate = places.resource_dir / file;
        if (path_exists(candidate))
            return path_text(candidate);
    }
    const auto& current = places.current_dir;
    // A root folder has no relative part and is skipped. From "/opt/app" the tries are
    // "/opt/app/lib", then "/opt/lib".
    if (!current.empty() && current.has_relative_path()) {
        for (const auto& base : {current, current.parent_path()}) {
            auto candidate = base / "lib" / file;
            if (path_exists(candidate) && is_trusted_tool_location(candidate))
                return path_text(candidate);
        }
    }
    if (auto found = find_on_program_path(places.path_variable, file))
        return path_text(*found);
    return file;
}

Result<ToolPaths> resolve_tool_paths(Environment& environment, ToolsNeeded needed)
{
    return resolve_tool_paths(tool_lookup_places(environment), needed);
}

Result<ToolPaths> resolve_tool_paths(const ToolLookupPlaces& places, ToolsNeeded needed)
{
    ToolPaths paths{
        .ipatool = resolve_tool_path(places, "ipatool"),
        .ideviceinfo = resolve_tool_path(places, "ideviceinfo"),
        .ideviceinstaller = resolve_tool_path(places, "ideviceinstaller"),
        .idevicepair = resolve_tool_path(places, "idevicepair"),
        .anisette = std::nullopt,
    };
    // A bare name is what the lookup answers when it found nothing.
    if (std::string anisette = resolve_tool_path(places, "anisette"); fs::path(anisette).has_parent_path())
        paths.anisette = std::move(anisette);
    // Has to stay ahead of the checks below, or a missing client would also stop the device tools.
    if (needed == ToolsNeeded::DeviceTools)
        return paths;

    // A bare name was not found on the search path; it must not be taken from the current folder.
    fs::path ipatool(paths.ipatool);
    if (!ipatool.has_parent_path() || !path_exists(ipatool))
        return fail("ipatool не найден: " + paths.ipatool +
                    ". Убедитесь, что приложение собрано корректно или инструмент установлен в системе.");
    if (paths.anisette) {
        std::error_code error;
        // symlink_status looks at the entry itself, so a symbolic link fails here even when it
        // leads to a regular file.
        auto status = fs::symlink_status(fs::path(*paths.anisette), error);
        if (error || !fs::is_regular_file(status))
            return fail("Для входа в Apple ID нужен anisette. Поместите файл рядом с ipatool: " + *paths.anisette);
    }
    return paths;
}

std::optional<std::string> child_path_env(std::string_view tool_path, const std::optional<std::string>& inherited)
{
    if (!inherited)
        return std::nullopt;
    std::vector<std::string> elements;
    auto folder = fs::path(std::string(tool_path)).parent_path();
    // The tool's folder goes first, so its programs win over same-named ones further on. With ":"
    // as separator, "/opt/t/ipatool" and "/usr/bin::/bin" give "/opt/t:/usr/bin:/bin".
    if (!folder.empty())
        elements.push_back(folder.string());
    for (auto& element : split_path_list(*inherited))
        elements.push_back(std::move(element));
    std::string joined;
    for (const auto& element : elements) {
        if (!joined.empty())
            joined += path_list_separator;
        joined += element;
    }
    return joined;
}

bool is_app_store_client(std::string_view tool_path)
{
    // Only the last path part is compared, and exactly: a bare name matches too, "ipatool-2" does
    // not.
    return fs::path(std::string(tool_path)).filename().native() == "ipatool" + std::string(executable_suffix);
}

std::string tool_display_name(std::string_view tool_path)
{
    auto name = fs::path(std::string(tool_path)).filename().native();
    // A path that ends in a separator has an empty file name.
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name))
        return "Компонент";
    return name;
}

}  // namespace dravin
