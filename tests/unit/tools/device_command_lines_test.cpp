/*
 * Checks how command lines for ideviceinstaller are put together and how its output is judged,
 * without starting the tool. The help text decides the dialect, and the dialect then selects the
 * form of the list, install and archive arguments; with_udid afterwards puts the chosen device in
 * front of a finished list. The last test covers the other end of an install, where the printed
 * text is reduced to one of three reports.
 */
#include "tools/device_command_lines.h"

#include <gtest/gtest.h>

namespace dravin {
namespace {

using Args = std::vector<std::string>;

// The opening of `ideviceinstaller -h` of Debian 12's 1.1.1.
const char* const help_1_1_1 = "Usage: ideviceinstaller OPTIONS\n"
                               "Manage apps on iOS devices.\n"
                               "OPTIONS:\n"
                               "-u, --udid UDID\tTarget specific device by UDID.\n"
                               "-n, --network\t\tConnect to network device.\n"
                               "-l, --list-apps\tList apps, possible options:\n"
                               "-o list_user\t- list user apps only (this is the default)\n"
                               "-i, --install ARCHIVE\tInstall app from package file specified by ARCHIVE.\n"
                               "-a, --archive APPID\tArchive app specified by APPID, possible options:\n"
                               "-o copy=PATH\t- copy the app archive to directory PATH when done\n"
                               "-v, --version\t\tprint version information";

// The opening of the help of the releases with subcommands.
const char* const help_subcommands = "Usage: ideviceinstaller OPTIONS\n"
                                     "Manage apps on iOS devices.\n"
                                     "COMMANDS:\n"
                                     "list                List installed apps. Options:\n"
                                     "--user          List user apps only (this is the default)\n"
                                     "--xml           Print output as XML Property List\n"
                                     "install PATH        Install app from package file specified by PATH.\n"
                                     "archive BUNDLEID    Archive app specified by BUNDLEID. Options:\n"
                                     "--copy=PATH     Copy the app archive to directory PATH when done\n"
                                     "-v, --version       Print version information";

// Both help texts begin with the same two lines, usage line included, so the dialect can only be
// told from what follows them.
TEST(InstallerDialect, ReadFromTheHelpText)
{
    struct Case {
        const char* name;
        std::string help;
        InstallerDialect want;
    };
    // Subcommands is also the answer when the text says nothing useful, as with empty output or a
    // crash message. Options has to be recognised from the text.
    const Case cases[] = {
        {"1.1.1", help_1_1_1, InstallerDialect::Options},
        {"subcommands", help_subcommands, InstallerDialect::Subcommands},
        {"nothing printed", "", InstallerDialect::Subcommands},
        {"unrelated text", "Segmentation fault", InstallerDialect::Subcommands},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(installer_dialect_from_help(c.help), c.want);
    }
    // Takes no dialect, since the output of this very call is what the dialect is read from.
    EXPECT_EQ(installer_help_args(), Args{"-h"});
}

// Every element is one argument as the process receives it. "/data/App 1.ipa" stays whole despite
// its space, and no quotes are added, because they would become part of the path.
TEST(InstallerCommandLines, BothDialects)
{
    using enum InstallerDialect;
    // got is filled while the table is being built, so all the builders have run before the first
    // comparison is made.
    struct Case {
        const char* name;
        Args got;
        Args want;
    };
    // An operand that starts with a dash needs "--" before it in the subcommand dialect, or it
    // would be read as an option. Everything after "--" is an operand, so for the id "--uninstall"
    // the --copy option moves ahead of it. The option dialect needs no such mark for "-w.ipa",
    // which directly follows -i as its value. The star on installer_archive_args takes the list
    // out of a result that may hold none, so only accepted inputs belong in this table.
    const Case cases[] = {
        {"XML list, subcommands", installer_list_args(Subcommands, AppListFormat::Xml), {"list", "--user", "--xml"}},
        {"plain list, subcommands", installer_list_args(Subcommands, AppListFormat::Plain), {"list", "--user"}},
        {"XML list, options", installer_list_args(Options, AppListFormat::Xml), {"-l", "-o", "list_user", "-o", "xml"}},
        {"plain list, options", installer_list_args(Options, AppListFormat::Plain), {"-l", "-o", "list_user"}},
        {"install, subcommands",
         installer_install_args(Subcommands, "/data/App 1.ipa"),
         {"install", "/data/App 1.ipa"}},
        {"install, options", installer_install_args(Options, "/data/App 1.ipa"), {"-i", "/data/App 1.ipa"}},
        {"install of a path read as an option",
         installer_install_args(Subcommands, "-w.ipa"),
         {"install", "--", "-w.ipa"}},
        {"install of such a path, options", installer_install_args(Options, "-w.ipa"), {"-i", "-w.ipa"}},
        {"archive, subcommands",
         *installer_archive_args(Subcommands, "com.a.one", "/home/u/Backups"),
         {"archive", "com.a.one", "--copy=/home/u/Backups"}},
        {"archive, options",
         *installer_archive_args(Options, "com.a.one", "/home/u/Backups"),
         {"-a", "com.a.one", "-o", "copy=/home/u/Backups"}},
        {"archive of a bundle id read as an option",
         *installer_archive_args(Subcommands, "--uninstall", "/b"),
         {"archive", "--copy=/b", "--", "--uninstall"}},
        {"archive, folder with a comma, subcommands",
         *installer_archive_args(Subcommands, "com.a.one", "/b,uninstall"),
         {"archive", "com.a.one", "--copy=/b,uninstall"}},
        {"UDID in front, as its own argument", with_udid("-x 1", {"list", "--user"}), {"-u", "-x 1", "list", "--user"}},
        {"no UDID", with_udid(std::nullopt, {"pair"}), {"pair"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

// In this dialect the folder travels inside the value of -o, where a comma separates one suboption
// from the next: "copy=/b,uninstall" would mean the folder /b plus a request to uninstall. The
// builder returns nothing instead. The subcommand dialect passes the folder in its own --copy
// argument and accepts the same path.
TEST(InstallerCommandLines, OptionDialectRefusesAFolderWithAComma)
{
    EXPECT_FALSE(installer_archive_args(InstallerDialect::Options, "com.a.one", "/b,uninstall"));
}

// Only the completion line proves an install: ideviceinstaller 1.1.1 exits 0 after a copy
// that failed, and both dialects after the iPhone went away.
TEST(InstallOutput, OnlyTheCompletionLineProvesAnInstall)
{
    // Only the text is given to the check; the exit status has no place in a case because it
    // proves nothing here.
    struct Case {
        const char* name;
        std::string output;
        InstallReport want;
    };
    // Completion outranks removal: once "Install: Complete" has been printed, a later "Device
    // removed" changes nothing. A carriage return starts a new line as a line feed does, since
    // progress is redrawn in place. The completion text has to be a line of its own, so an IPA
    // whose file name contains it does not count. The copy errors need no patterns of their own to
    // be told apart: they want the same NotInstalled as silence.
    const Case cases[] = {
        {"completed", "Install: InstallingApplication (90%)\nInstall: Complete", InstallReport::Complete},
        {"completed after a redrawn step", "\rInstall: InstallingApplication (95%)\rInstall: Complete",
         InstallReport::Complete},
        {"completed, then unplugged", "Install: Complete\nideviceinstaller: Device removed", InstallReport::Complete},
        {"removed mid-way",
         "Copying '/d/a.ipa' to device... DONE.\nInstall: CreatingStagingDirectory (5%)\nideviceinstaller: Device removed",
         InstallReport::DeviceRemoved},
        {"1.1.1: the staging file cannot be opened",
         "Copying '/d/a.ipa' to device... \nafc_file_open on 'PublicStaging/com.example.a' failed!",
         InstallReport::NotInstalled},
        {"1.1.1: a write error", "Copying '/d/a.ipa' to device... \nAFC Write error: 10", InstallReport::NotInstalled},
        {"1.1.1: a short write", "Copying '/d/a.ipa' to device... \nError: wrote only 0 of 1048576",
         InstallReport::NotInstalled},
        {"the name of the IPA is no completion", "Copying '/d/Install: Complete' to device... ",
         InstallReport::NotInstalled},
        {"silent", "", InstallReport::NotInstalled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(install_report(c.output), c.want);
    }
}

}  // namespace
}  // namespace dravin
