/*
 * Checks the three parsers that turn app listings into InstalledApp records: one for an XML
 * property list, one for a whole plain listing and one for a single line of it. The samples are
 * strings held here, so no device or tool has to run. Each record is flattened to a Row before it
 * is compared, and a failed check then shows whole rows instead of separate members. The property
 * list and single-line tests walk tables of named cases, while each listing test compares one
 * complete output.
 */
#include "tools/device_app_list.h"

#include <gtest/gtest.h>

namespace dravin {
namespace {

// bundle id, name, version; "~" stands for an absent member.
using Row = std::tuple<std::string, std::string, std::string>;

// Keeps the order and the duplicates of the parser's result, so comparing two row lists checks
// both as well. The "~" matters because an absent name and an empty one are different results: the
// case with an empty CFBundleDisplayName wants "" and would fail on "~".
std::vector<Row> rows(const std::vector<InstalledApp>& apps)
{
    std::vector<Row> seen;
    for (const auto& app : apps)
        seen.emplace_back(app.bundle_id, app.name.value_or("~"), app.version.value_or("~"));
    return seen;
}

// Must stay above interleaved_list, which copies it while it is itself being initialised; objects
// at namespace scope are set up in the order of their definitions. The cut-off case uses this
// opening without plist(), to get a document that is never closed.
const std::string xml_head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist version=\"1.0\">\n";

// Gives a well-formed document as long as the body is well-formed, so a case built with it tests
// the choice of keys and containers, not the recovery from broken XML.
std::string plist(const std::string& body) { return xml_head + body + "\n</plist>\n"; }

// The lines as the runner hands them over: trimmed, both streams interleaved.
const std::string interleaved_list =
    "NOTE: timeout waiting for device to browse apps, trying again...\n" + xml_head +
    "<array>\n"
    "<dict>\n"
    "<key>CFBundleIdentifier</key>\n"
    "WARNING: could not locate iTunesMetadata.plist in archive!\n"
    "<string>com.example.notes</string>\n"
    "<key>CFBundleShortVersionString</key>\n"
    "<string>3.1</string>\n"
    "<key>NSCameraUsageDescription</key>\n"
    "<string>Scans\n"
    "documents: first line\n"
    "second line</string>\n"
    "<key>ApplicationDSID</key>\n"
    "<data>\n"
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n"
    "</data>\n"
    "<key>CFBundleDisplayName</key>\n"
    "<string>Notes</string>\n"
    "</dict>\n"
    "ERROR: instproxy_browse returned -256\n"
    "<dict>\n"
    "<key>CFBundleIdentifier</key>\n"
    "<string>com.example.maps</string>\n"
    "</dict>\n"
    "</array>\n"
    "</plist>\n"
    "Done.";

// The wanted rows fix a preference among keys that does not follow their order in the document.
// For com.a.one, CFBundleName "One Long" comes first, yet CFBundleDisplayName "One" wins, and
// CFBundleShortVersionString "1.0.1" beats the earlier CFBundleVersion "101". com.a.two has only
// the second choices and gets "Two" and "7". Where no name key is present, Path serves as the
// name.
TEST(ParseInstalledAppsPlist, Table)
{
    // An empty want means that no app was found. The parser's result carries no reason with it: a
    // truncated document, unrelated text and empty output all look the same to the caller.
    struct Case {
        const char* name;
        std::string text;
        std::vector<Row> want;
    };
    // A value of the wrong kind passes the search on to the next key, while an empty string ends
    // it. The integer 5 in CFBundleIdentifier therefore yields to bundleIdentifier, but an empty
    // display name hides "Fallback". In interleaved_list a tool message sits even between a key
    // and its string, and must go without harming the text around it. The cut-off case holds one
    // complete dictionary and still wants no rows, so a partial list is never passed off as a full
    // one.
    const Case cases[] = {
        {"array of dictionaries, first keys win",
         plist("<array>"
               "<dict><key>CFBundleIdentifier</key><string>com.a.one</string>"
               "<key>CFBundleName</key><string>One Long</string>"
               "<key>CFBundleDisplayName</key><string>One</string>"
               "<key>CFBundleVersion</key><string>101</string>"
               "<key>CFBundleShortVersionString</key><string>1.0.1</string></dict>"
               "<dict><key>CFBundleIdentifier</key><string>com.a.two</string>"
               "<key>CFBundleName</key><string>Two</string>"
               "<key>CFBundleVersion</key><string>7</string></dict>"
               "</array>"),
         {{"com.a.one", "One", "1.0.1"}, {"com.a.two", "Two", "7"}}},
        {"text before <?xml is ignored",
         "No device found, retrying...\nUsing device 0000\n" +
             plist("<array><dict><key>CFBundleIdentifier</key><string>com.a.one</string></dict></array>"),
         {{"com.a.one", "~", "~"}}},
        {"tool notes interleaved, multi-line string and data kept", interleaved_list,
         {{"com.example.notes", "Notes", "3.1"}, {"com.example.maps", "~", "~"}}},
        {"dictionary with an Applications array",
         plist("<dict><key>Count</key><integer>1</integer><key>Applications</key><array>"
               "<dict><key>bundleIdentifier</key><string>com.a.one</string>"
               "<key>Path</key><string>/var/containers/One.app</string>"
               "<key>version</key><string>2.0</string></dict></array></dict>"),
         {{"com.a.one", "/var/containers/One.app", "2.0"}}},
        {"dictionary without Applications: its values in document order",
         plist("<dict>"
               "<key>z.last</key><dict><key>CFBundleIdentifier</key><string>com.z.first</string></dict>"
               "<key>a.first</key><dict><key>CFBundleIdentifier</key><string>com.a.second</string></dict>"
               "<key>note</key><string>not an app</string></dict>"),
         {{"com.z.first", "~", "~"}, {"com.a.second", "~", "~"}}},
        {"Applications that is not an array: the values are read",
         plist("<dict><key>Applications</key><dict><key>CFBundleIdentifier</key><string>com.a.one</string></dict>"
               "<key>x</key><dict><key>CFBundleIdentifier</key><string>com.a.two</string></dict></dict>"),
         {{"com.a.one", "~", "~"}, {"com.a.two", "~", "~"}}},
        {"a number in CFBundleIdentifier passes to bundleIdentifier",
         plist("<array><dict><key>CFBundleIdentifier</key><integer>5</integer>"
               "<key>bundleIdentifier</key><string>com.a.text</string></dict></array>"),
         {{"com.a.text", "~", "~"}}},
        {"an empty display name is a name and stops the search",
         plist("<array><dict><key>CFBundleIdentifier</key><string>com.a.one</string>"
               "<key>CFBundleDisplayName</key><string></string>"
               "<key>CFBundleName</key><string>Fallback</string></dict></array>"),
         {{"com.a.one", "", "~"}}},
        {"elements without a readable bundle id are skipped, duplicates kept",
         plist("<array><string>com.not.a.dict</string><dict><key>CFBundleName</key><string>x</string></dict>"
               "<dict><key>CFBundleIdentifier</key><true/></dict>"
               "<dict><key>CFBundleIdentifier</key><string>com.a.dup</string></dict>"
               "<dict><key>CFBundleIdentifier</key><string>com.a.dup</string></dict></array>"),
         {{"com.a.dup", "~", "~"}, {"com.a.dup", "~", "~"}}},
        {"names and versions of other kinds are passed over",
         plist("<array><dict><key>CFBundleIdentifier</key><string>com.a.one</string>"
               "<key>CFBundleDisplayName</key><array/><key>CFBundleName</key><string>Name</string>"
               "<key>CFBundleShortVersionString</key><real>1.5</real><key>CFBundleVersion</key><string>15</string>"
               "</dict></array>"),
         {{"com.a.one", "Name", "15"}}},
        {"top-level value of another kind", plist("<string>com.a.one</string>"), {}},
        {"cut off in the middle",
         xml_head + "<array><dict><key>CFBundleIdentifier</key><string>com.a.one</string></dict>", {}},
        {"not a property list", "No device found.", {}},
        {"plain list given to the XML parser",
         "CFBundleIdentifier, CFBundleVersion, CFBundleDisplayName\ncom.a.one, \"1\", \"One\"", {}},
        {"empty output", "", {}},
    };
    // EXPECT_EQ does not end the test on a mismatch, so the remaining cases still run and one pass
    // shows every failing row.
    for (const auto& c : cases) {
        // Adds the case name to a failure reported inside this pass of the loop; without it the
        // message would point at the same line for every case.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rows(parse_installed_apps_plist(c.text)), c.want);
    }
}

// The name in the second row contains a comma and bare quotes, so neither can simply end the
// field: it has to run up to the last quote of the line. The third row has one quoted field after
// the id, and that field is the name, not the version.
TEST(ParseInstalledAppsText, Ideviceinstaller111List)
{
    // `ideviceinstaller -l -o list_user` of Debian 12: CFBundleVersion, the version left out
    // when the app has none, the bundle id standing in for a missing name.
    const std::string output = "CFBundleIdentifier, CFBundleVersion, CFBundleDisplayName\n"
                               "com.facebook.Facebook, \"1043180474\", \"Facebook\"\n"
                               "com.example.notes, \"3.1.2\", \"Notes, Pro \"edition\"\"\n"
                               "com.example.noversion, \"No Version\"\n"
                               "com.example.unnamed, \"2.0\", \"com.example.unnamed\"";
    // The columns change places: the listing has the version before the name, a Row the name
    // before the version. The header gives no row, and the last line counts although no line feed
    // follows it. The outer parentheses keep the macro from splitting the expected list at its
    // commas.
    EXPECT_EQ(rows(parse_installed_apps_text(output)),
              (std::vector<Row>{{"com.facebook.Facebook", "Facebook", "1043180474"},
                                {"com.example.notes", "Notes, Pro \"edition\"", "3.1.2"},
                                {"com.example.noversion", "No Version", "~"},
                                {"com.example.unnamed", "com.example.unnamed", "2.0"}}));
}

// Here an empty column still holds its place, which is how a missing version is told from a
// missing name: `, , "Quiet"` is a name without a version, and `, "1.0",` a version without a
// name.
TEST(ParseInstalledAppsText, SubcommandDialectList)
{
    // `ideviceinstaller list --user`: three columns always, a missing one left empty.
    const std::string output = "CFBundleIdentifier, CFBundleShortVersionString, CFBundleDisplayName\n"
                               "com.example.maps, \"5.4\", \"Maps\"\n"
                               "com.example.noversion, , \"Quiet\"\n"
                               "com.example.noname, \"1.0\",\n"
                               "com.example.nothing, ,\n"
                               "com.example.emptyquotes, \"\", \"\"";
    // Empty quotes count as absent in this format, so the last row wants "~" twice. The property
    // list parser differs, as it keeps an empty display name as a name.
    EXPECT_EQ(rows(parse_installed_apps_text(output)),
              (std::vector<Row>{{"com.example.maps", "Maps", "5.4"},
                                {"com.example.noversion", "Quiet", "~"},
                                {"com.example.noname", "~", "1.0"},
                                {"com.example.nothing", "~", "~"},
                                {"com.example.emptyquotes", "~", "~"}}));
}

// Covers looser layouts than the two listings: dashes, bare commas, plain spaces, stray carriage
// returns.
TEST(ParseInstalledAppLine, Table)
{
    // A want of std::nullopt marks a line that is not an app at all, unlike a Row with two "~",
    // which is an app known only by its id.
    struct Case {
        const char* name;
        std::string line;
        std::optional<Row> want;
    };
    const Case cases[] = {
        {"name and version after a dash", "com.todoist.ios - Todoist 23.4.1",
         Row{"com.todoist.ios", "Todoist", "23.4.1"}},
        {"dashes inside the name stay", "com.example.dashy - Name With - Dash 1.2.3",
         Row{"com.example.dashy", "Name With - Dash", "1.2.3"}},
        {"no version: the rest is the name", "com.example.app - My App", Row{"com.example.app", "My App", "~"}},
        {"only the token", "  com.example.app  ", Row{"com.example.app", "~", "~"}},
        {"version with a suffix", "com.example.beta, 2.0.1-beta.3, Beta",
         Row{"com.example.beta", "Beta", "2.0.1-beta.3"}},
        {"a number without a dot is no version", "com.example.app Thing 2", Row{"com.example.app", "Thing 2", "~"}},
        {"unquoted comma rows", "com.duolingo.Duolingo, 7.21.0, Duolingo",
         Row{"com.duolingo.Duolingo", "Duolingo", "7.21.0"}},
        {"quoted row with CR", "com.example.maps, \"5.4\", \"Maps\"\r", Row{"com.example.maps", "Maps", "5.4"}},
        {"a name that starts with a quoted comma", "com.a.b, \",\"Name\"", Row{"com.a.b", ",\"Name", "~"}},
        {"a version that is a comma", "com.a.b, \",\", \"Name\"", Row{"com.a.b", "Name", ","}},
        {"header line", "CFBundleIdentifier, CFBundleVersion, CFBundleDisplayName", std::nullopt},
        {"summary line", "Total: 12 apps", std::nullopt},
        {"blank line", "   ", std::nullopt},
        {"tool error", "ERROR: Could not connect to lockdownd: Invalid HostID (-21)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = parse_installed_app_line(c.line);
        std::optional<Row> got;
        if (app)
            got = Row{app->bundle_id, app->name.value_or("~"), app->version.value_or("~")};
        // Compares the optionals themselves: two empty ones are equal and an empty one never
        // equals a Row, so accepted and rejected lines share one check and nothing empty is
        // dereferenced.
        EXPECT_EQ(got, c.want);
    }
}

}  // namespace
}  // namespace dravin
