/*
 * Checks how LinuxEnvironment works out its folders from a map of variables, the program's folder
 * and optional overrides. The variables are passed in, so the results do not depend on the
 * environment the tests run in. In general an override comes before an XDG variable, and that
 * before a default under the home folder. A home folder override does more than replace HOME: it
 * also shuts out the XDG variables, so that a given profile never mixes with the desktop user's
 * folders.
 */
#include "platform/linux/core/linux_environment.h"

#include "fakes/scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using Variables = std::map<std::string, std::string>;

TEST(LinuxEnvironment, ApplicationDataFolderTable)
{
    struct Case {
        const char* name;
        Variables variables;
        EnvironmentOverrides overrides;
        std::string want;  // "" with `failure` set
        bool failure = false;
    };
    // A data folder override is used as it is, without the application's name added, and needs no
    // HOME. An XDG value counts only if it is absolute, so an empty or relative one falls back to
    // the home folder. With the home override "/profile", XDG_DATA_HOME is ignored although it is
    // absolute. With neither a home folder nor an XDG value there is nothing to build on, and the
    // call fails.
    const Case cases[] = {
        {"XDG data home", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/xdg"}}, {}, "/xdg/app.brevano.dravin"},
        {"default under the home folder", {{"HOME", "/home/u"}}, {}, "/home/u/.local/share/app.brevano.dravin"},
        {"empty XDG data home", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}}, {}, "/home/u/.local/share/app.brevano.dravin"},
        {"relative XDG data home is ignored", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}}, {},
         "/home/u/.local/share/app.brevano.dravin"},
        {"the data folder given", {{"XDG_DATA_HOME", "/xdg"}}, {.data_dir = "/given"}, "/given"},
        {"a profile given stands alone", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/xdg"}}, {.home_dir = "/profile"},
         "/profile/.local/share/app.brevano.dravin"},
        {"no home folder", {}, {}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinuxEnvironment environment(c.variables, "/opt/dravin", c.overrides);
        auto folder = environment.app_data_dir();
        ASSERT_EQ(folder.ok(), !c.failure);
        if (folder)
            EXPECT_EQ(folder->string(), c.want);
        else
            EXPECT_FALSE(folder.error_text().empty());
    }
}

TEST(LinuxEnvironment, ProfileAndToolFolders)
{
    // Without TMPDIR the temporary folder is /tmp, and without an override the tools are looked
    // for below the program's folder.
    LinuxEnvironment plain({{"HOME", "/home/u"}, {"PATH", "/usr/bin:/bin"}}, "/opt/dravin");
    EXPECT_EQ(plain.home_dir(), fs::path("/home/u"));
    EXPECT_EQ(plain.tools_dir(), fs::path("/opt/dravin/resources/lib"));
    EXPECT_EQ(plain.path_variable(), "/usr/bin:/bin");
    EXPECT_EQ(plain.temp_dir(), fs::path("/tmp"));

    LinuxEnvironment given({{"HOME", "/home/u"}, {"TMPDIR", "/var/tmp"}}, "/opt/dravin",
                           {.home_dir = "/profile", .tools_dir = "/tools"});
    EXPECT_EQ(given.home_dir(), fs::path("/profile"));
    EXPECT_EQ(given.tools_dir(), fs::path("/tools"));
    // A missing PATH is reported as no value, not as an empty string, so a caller can tell the two
    // apart.
    EXPECT_EQ(given.path_variable(), std::nullopt);
    EXPECT_EQ(given.temp_dir(), fs::path("/var/tmp"));

    EXPECT_EQ(LinuxEnvironment({}, "/opt").home_dir(), std::nullopt);
    EXPECT_EQ(LinuxEnvironment({}, "/opt").downloads_dir(), std::nullopt);
}

TEST(LinuxEnvironment, DownloadsFolderTable)
{
    struct Case {
        const char* name;
        const char* user_dirs;  // nullptr: no file
        std::string want;       // relative to the home folder when it does not begin with "/"
    };
    // Lines starting with "#" are skipped, the last assignment wins, and "$HOME" stands for the
    // home folder. A value of "$HOME/" names the home folder itself, which by the user-dirs
    // convention switches the entry off, so the result is the same "Downloads" as with no file at
    // all.
    const Case cases[] = {
        {"no user-dirs file", nullptr, "Downloads"},
        {"under the home folder", "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n", "Загрузки"},
        {"absolute", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"/data/dl\"\n", "/data/dl"},
        {"the last assignment stands", "XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"$HOME/second\"\n", "second"},
        {"a commented line does not count", "#XDG_DOWNLOAD_DIR=\"/commented\"\n", "Downloads"},
        {"relative is ignored", "XDG_DOWNLOAD_DIR=\"dl\"\n", "Downloads"},
        {"pointing at home turns it off", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "Downloads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so a user-dirs file from an earlier case cannot affect the
        // one that expects none.
        ScratchFolder scratch;
        fs::path home = scratch.path() / "home";
        fs::create_directories(home / ".config");
        if (c.user_dirs)
            std::ofstream(home / ".config" / "user-dirs.dirs") << c.user_dirs;
        LinuxEnvironment environment({{"HOME", home.string()}}, "/opt");
        fs::path want = c.want.starts_with("/") ? fs::path(c.want) : home / c.want;
        EXPECT_EQ(environment.downloads_dir(), want);
    }
}

TEST(LinuxEnvironment, DownloadsFolderFollowsXdgConfigHomeUnlessTheProfileIsGiven)
{
    ScratchFolder scratch;
    fs::create_directories(scratch.path() / "config");
    std::ofstream(scratch.path() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"/elsewhere\"\n";
    // XDG_CONFIG_HOME names the folder that holds user-dirs.dirs directly, with no ".config" below
    // it. The profile override makes the lookup ignore this variable, so "/elsewhere" gives way to
    // the profile's own default.
    Variables variables{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", (scratch.path() / "config").string()}};
    EXPECT_EQ(LinuxEnvironment(variables, "/opt").downloads_dir(), fs::path("/elsewhere"));
    EXPECT_EQ(LinuxEnvironment(variables, "/opt", {.home_dir = "/profile"}).downloads_dir(),
              fs::path("/profile/Downloads"));
}

// Where a 2.7 client run by hand keeps its folder: the desktop user's own XDG folders, which a
// profile given in place of the home folder does not share.
TEST(LinuxEnvironment, DesktopStateFoldersAreTheHomeUsersOnly)
{
    struct Case {
        const char* name;
        Variables variables;
        EnvironmentOverrides overrides;
        std::vector<fs::path> want;
    };
    // Only variables that are set to absolute paths give an entry, and no default under the home
    // folder takes the place of a missing one. The state folder comes before the data folder, so
    // the order of the result matters.
    const Case cases[] = {
        {"both, state first", {{"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}}, {}, {"/s", "/d"}},
        {"relative and empty values are none", {{"XDG_DATA_HOME", "rel"}, {"XDG_STATE_HOME", ""}}, {}, {}},
        {"a profile given stands alone", {{"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}}, {.home_dir = "/profile"},
         {}},
        {"a data folder given changes nothing", {{"XDG_STATE_HOME", "/s"}}, {.data_dir = "/given"}, {"/s"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Variables variables = c.variables;
        // HOME is the same in each case and present even where the list must be empty, so the
        // empty result is not due to a missing home folder.
        variables["HOME"] = "/home/u";
        EXPECT_EQ(LinuxEnvironment(variables, "/opt", c.overrides).desktop_state_dirs(), c.want);
    }
}

}  // namespace
}  // namespace dravin
