/*
 * Builds the argument lists for both dialects of ideviceinstaller and judges what an install run
 * printed. The tool's help text picks the dialect, the dialect then picks the form of the list,
 * install and archive arguments, and with_udid puts the choice of device in front of them. No
 * state is kept and no tool is started here; the callers run what is built.
 */
#include "tools/device_command_lines.h"

#include "common/unicode_text.h"

#include <algorithm>

namespace dravin {
namespace {

// The subcommand dialect parses with GNU getopt, which takes an argument beginning with
// "-" as an option wherever it stands; after "--" it is a plain value.
bool reads_as_option(const std::string& value) { return value.starts_with('-'); }

}  // namespace

std::vector<std::string> installer_help_args() { return {"-h"}; }

InstallerDialect installer_dialect_from_help(std::string_view help_text)
{
    return help_text.find("--list-apps") != std::string_view::npos ? InstallerDialect::Options
                                                                   : InstallerDialect::Subcommands;
}

std::vector<std::string> with_udid(const std::optional<std::string>& udid, std::vector<std::string> args)
{
    if (!udid)
        return args;
    // The pair goes before the subcommand: {"list", "--user"} becomes {"-u", UDID, "list",
    // "--user"}.
    args.insert(args.begin(), {"-u", *udid});
    return args;
}

std::vector<std::string> installer_list_args(InstallerDialect dialect, AppListFormat format)
{
    if (dialect == InstallerDialect::Options) {
        if (format == AppListFormat::Xml)
            return {"-l", "-o", "list_user", "-o", "xml"};
        return {"-l", "-o", "list_user"};
    }
    if (format == AppListFormat::Xml)
        return {"list", "--user", "--xml"};
    return {"list", "--user"};
}

std::vector<std::string> installer_install_args(InstallerDialect dialect, const std::string& ipa_path)
{
    if (dialect == InstallerDialect::Options)
        return {"-i", ipa_path};
    // A path "-a.ipa" becomes install -- -a.ipa. The option dialect needs no such step, since -i
    // takes the next argument as its value.
    if (reads_as_option(ipa_path))
        return {"install", "--", ipa_path};
    return {"install", ipa_path};
}

std::optional<std::vector<std::string>> installer_archive_args(InstallerDialect dialect, const std::string& bundle_id,
                                                               const std::string& output_dir)
{
    if (dialect == InstallerDialect::Options) {
        if (output_dir.find(',') != std::string::npos)
            return std::nullopt;
        return std::vector<std::string>{"-a", bundle_id, "-o", "copy=" + output_dir};
    }
    // The copy option has to stand before "--" here, because behind it the folder would be read as
    // one more plain value.
    if (reads_as_option(bundle_id))
        return std::vector<std::string>{"archive", "--copy=" + output_dir, "--", bundle_id};
    return std::vector<std::string>{"archive", bundle_id, "--copy=" + output_dir};
}

InstallReport install_report(std::string_view output)
{
    bool removed = false;
    std::size_t start = 0;
    // Without a further newline, end is the text's size and start becomes size + 1, which ends the
    // loop. Empty output is walked as one blank line and gives NotInstalled.
    while (start <= output.size()) {
        std::size_t end = std::min(output.find('\n', start), output.size());
        // A step is redrawn after "\r"; the IPA's own name may hold any words, so only the
        // end of a line counts.
        std::string line = to_lower_ascii(trim_unicode(output.substr(start, end - start)));
        if (line.ends_with("install: complete"))
            return InstallReport::Complete;
        // Only remembered, not returned, since a completion line further down outweighs it.
        removed = removed || line.find("device removed") != std::string::npos;
        start = end + 1;
    }
    return removed ? InstallReport::DeviceRemoved : InstallReport::NotInstalled;
}

}  // namespace dravin
