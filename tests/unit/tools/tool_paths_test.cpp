/*
 * Checks how a tool's name becomes the path to run, and the helpers that work from such a path:
 * recognising the App Store client, building a child's PATH and naming a tool to the user. The
 * lookup tests share a fixture that builds a scratch folder tree and points the lookup places at
 * it. The places are passed to each lookup, so a test can add files or change the places and ask
 * again. A bare name as the answer means that no place had a usable file.
 */
#include "tools/tool_paths.h"

#include "fakes/fake_tools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace dravin {
namespace {

namespace fs = std::filesystem;

class ToolLookup : public ::testing::Test {
protected:
    ToolLookup()
    {
        // tool() opens a file but creates no folders. Without these folders the write would fail
        // silently and fs::permissions would then throw.
        for (const char* folder : {"resources", "work/current/lib", "work/lib", "bin", "relative"})
            fs::create_directories(root() / folder);
        // No PATH at first, so a tool installed on the machine cannot answer a lookup. The current
        // folder lies one level below "work", which keeps its parent inside the scratch tree too.
        places = ToolLookupPlaces{
            .resource_dir = root() / "resources",
            .current_dir = root() / "work/current",
            .path_variable = std::nullopt,
        };
    }

    fs::path root() const { return scratch.path(); }

    // The mode is set explicitly, so the process's umask does not matter. The default 0755 lets
    // everyone run the file but only its owner write it.
    fs::path tool(const fs::path& path, fs::perms perms = fs::perms(0755)) const
    {
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, perms);
        return path;
    }

    testing::ScratchFolder scratch;
    ToolLookupPlaces places;
};

TEST_F(ToolLookup, OrderOfPlaces)
{
    EXPECT_EQ(resolve_tool_path(places, "ipatool"), "ipatool") << "nowhere: the bare name";

    // Splits into "relative", an empty element and the absolute bin folder. The first two must not
    // end the search.
    places.path_variable = "relative::" + (root() / "bin").string();
    auto on_path = tool(root() / "bin/ipatool");
    EXPECT_EQ(resolve_tool_path(places, "ipatool"), on_path.string()) << "found on PATH, answered absolute";

    // From here each step adds a candidate in a place that ranks higher and leaves the earlier
    // ones. Created in the reverse order, the first file would win throughout and show nothing
    // about the ranking.
    auto in_parent = tool(root() / "work/lib/ipatool");
    EXPECT_EQ(resolve_tool_path(places, "ipatool"), in_parent.string());

    auto in_current = tool(root() / "work/current/lib/ipatool");
    EXPECT_EQ(resolve_tool_path(places, "ipatool"), in_current.string());

    auto in_resources = tool(root() / "resources/ipatool");
    EXPECT_EQ(resolve_tool_path(places, "ipatool"), in_resources.string());
}

TEST_F(ToolLookup, SearchPathSkipsWhatCannotRun)
{
    tool(root() / "relative/ideviceinfo");
    // Mode 0644 has no execute bit, so the absolute folder is passed over as well and the bare
    // name is left.
    tool(root() / "bin/ideviceinfo", fs::perms(0644));
    places.path_variable = "relative:" + (root() / "bin").string() + "::";
    EXPECT_EQ(resolve_tool_path(places, "ideviceinfo"), "ideviceinfo");
}

TEST_F(ToolLookup, CandidatesOthersCanChangeAreSkipped)
{
    // The last 7 gives others the write bit. This folder ranks above its parent, so finding the
    // parent's file shows that a refused candidate does not end the search.
    tool(root() / "work/current/lib/ipatool", fs::perms(0757));
    auto in_parent = tool(root() / "work/lib/ipatool");
    EXPECT_EQ(resolve_tool_path(places, "ipatool"), in_parent.string()) << "a file writable by others";

    fs::permissions(root() / "work/lib", fs::perms(0777));
    EXPECT_EQ(resolve_tool_path(places, "ipatool"), "ipatool") << "a folder writable by others";

    if (::geteuid() == 0) {
        // The folder's mode is put back first, or its refusal would hide the one tested here. Only
        // root can give a file to another user, hence the condition.
        fs::permissions(root() / "work/lib", fs::perms(0755));
        ASSERT_EQ(::chown(in_parent.c_str(), 65534, 65534), 0);
        EXPECT_EQ(resolve_tool_path(places, "ipatool"), "ipatool") << "a file of another user";
    }
}

TEST_F(ToolLookup, NoLocalFolderAtTheRoot)
{
    // The parent of "/" is "/" itself, and an empty path has no parent. The made-up name keeps
    // real system folders from answering.
    places.current_dir = "/";
    EXPECT_EQ(resolve_tool_path(places, "dravin-no-such-tool"), "dravin-no-such-tool");
    places.current_dir.clear();
    EXPECT_EQ(resolve_tool_path(places, "dravin-no-such-tool"), "dravin-no-such-tool");
}

TEST_F(ToolLookup, AllFiveToolsAndTheirChecks)
{
    constexpr auto client = ToolsNeeded::AppStoreClient;
    auto missing = resolve_tool_paths(places, client);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error_text(), "ipatool не найден: ipatool. Убедитесь, что приложение собрано корректно или "
                                    "инструмент установлен в системе.");
    // The device tools alone need no App Store client.
    auto devices = resolve_tool_paths(places, ToolsNeeded::DeviceTools);
    ASSERT_TRUE(devices.ok()) << devices.error_text();
    EXPECT_EQ(devices->idevicepair, "idevicepair");

    // The stock client starts no companion: none found, none needed.
    auto ipatool = tool(root() / "resources/ipatool");
    auto no_companion = resolve_tool_paths(places, client);
    ASSERT_TRUE(no_companion.ok()) << no_companion.error_text();
    EXPECT_EQ(no_companion->ipatool, ipatool.string());
    EXPECT_EQ(no_companion->anisette, std::nullopt);

    // A companion found in its place must be a regular file.
    auto anisette = root() / "resources/anisette";
    // Something in the companion's place that cannot be used is an error, unlike an empty place,
    // and the text names the full path expected.
    fs::create_directory(anisette);
    EXPECT_EQ(resolve_tool_paths(places, client).error_text(),
              "Для входа в Apple ID нужен anisette. Поместите файл рядом с ipatool: " + anisette.string());
    EXPECT_TRUE(resolve_tool_paths(places, ToolsNeeded::DeviceTools).ok()) << "the device tools never run it";
    fs::remove(anisette);
    // The target is a runnable regular file, so the lookup has to judge the link itself and not
    // what it leads to.
    fs::create_symlink(ipatool, anisette);
    EXPECT_FALSE(resolve_tool_paths(places, client).ok()) << "a link is no regular file";
    fs::remove(anisette);

    // Creates an empty file without an execute bit, which is enough for the companion.
    std::ofstream(anisette).flush();
    auto paths = resolve_tool_paths(places, client);
    ASSERT_TRUE(paths.ok()) << paths.error_text();
    EXPECT_EQ(paths->ipatool, ipatool.string());
    EXPECT_EQ(paths->anisette, anisette.string());
    EXPECT_EQ(paths->ideviceinstaller, "ideviceinstaller") << "a missing device tool passes the lookup";
}

// The last path component must match as a whole: a folder called ipatool does not count, nor does
// a longer name that begins with it.
TEST(AppStoreClientPath, ByItsFileName)
{
    EXPECT_TRUE(is_app_store_client("/opt/dravin/resources/lib/ipatool"));
    EXPECT_TRUE(is_app_store_client("ipatool"));
    EXPECT_FALSE(is_app_store_client("/usr/bin/idevicepair"));
    EXPECT_FALSE(is_app_store_client("/opt/ipatool/ideviceinfo"));
    EXPECT_FALSE(is_app_store_client("/opt/bin/ipatool-old"));
}

// The tool's own folder goes in front of the inherited elements. Empty elements, which a PATH
// search takes as the current folder, are dropped: ":/usr/bin::/bin:" keeps two of its five. An
// absent PATH stays absent, even when the tool has a folder.
TEST(ChildPathEnv, Table)
{
    struct Case {
        const char* name;
        std::string tool;
        std::optional<std::string> inherited, want;
    };
    const Case cases[] = {
        {"folder first", "/opt/t/ipatool", "/usr/bin:/bin", "/opt/t:/usr/bin:/bin"},
        {"empty elements dropped", "/opt/t/ipatool", ":/usr/bin::/bin:", "/opt/t:/usr/bin:/bin"},
        {"bare name adds no element", "ipatool", "/usr/bin", "/usr/bin"},
        {"no PATH", "/opt/t/ipatool", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(child_path_env(c.tool, c.inherited), c.want);
    }
}

TEST(ToolDisplayName, Table)
{
    EXPECT_EQ(tool_display_name("/opt/t/ideviceinfo"), "ideviceinfo");
    EXPECT_EQ(tool_display_name("ipatool"), "ipatool");
    // The fixed word stands in when the path has no file name, or when the name is not valid
    // UTF-8, as with the bytes ff fe below.
    EXPECT_EQ(tool_display_name("/"), "Компонент");
    EXPECT_EQ(tool_display_name("/opt/t/\xff\xfe"), "Компонент");
}

}  // namespace
}  // namespace dravin
