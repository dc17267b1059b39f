// The device commands through dravin-headless, with scripted device tools in the tools folder.

#include "fakes/fake_tools.h"
#include "integration/device_harness.h"
#include "integration/live_headless.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::answers;
using testing::FakeToolFolder;
using testing::HeadlessHarness;
using testing::request;

// Runs the device commands end to end: a test scripts what the fake tools print and how they exit,
// sends JSON requests to a headless run, then checks the JSON answers and, in many tests, the
// exact argument lists the tools were started with. The harness lives as long as the test, so
// saved settings and the call log carry over from one run to the next. A script must be in place
// before the run that uses it. A request that builds on an earlier answer goes into a later run or
// into a live session that waits for that answer first.
constexpr const char* zoe_udid = "00008030-00000000000000AA";
constexpr const char* anna_udid = "00008101-00000000000000BB";
// Has no rule of its own in ideviceinfo_rules(), so a query for it lands on the general "-u" rule:
// an error line and exit code 255.
constexpr const char* silent_udid = "00008030-0000000000000DEAD";
// The answer expected from select_device when the chosen iPhone does not answer ideviceinfo.
constexpr const char* device_text =
    "iPhone не найден. Подключите устройство по USB, разблокируйте его и подтвердите доверие.";

// ideviceinfo's answer for one iPhone, as the real tool prints it.
json device_info_steps(const std::string& udid, const std::string& name, const std::string& battery)
{
    // The battery figure comes in as text so that a caller can script unusual spellings, such as
    // "+100". The UniqueDeviceID line matters for a query without "-u": there it is the source
    // from which the answer learns which iPhone it is about.
    return json::array({
        {{"out", "ActivationState: Activated"}},
        {{"out", "BatteryCurrentCapacity: " + battery}},
        {{"out", "DeviceName: " + name}},
        {{"out", "ProductType: iPhone15,2"}},
        {{"out", "ProductVersion: 17.2.1"}},
        {{"out", "UniqueDeviceID: " + udid}},
    });
}

// The order of the rules counts, because the first one that fits a call decides. A call with "-u"
// and Zoe's UDID would also fit the bare "-u" rule and the last rule, which has no "when"; placed
// higher, either of those would hide the rules for the two known iPhones.
json ideviceinfo_rules()
{
    // Anna's battery is written "+100" and has to come out as the number 100.
    return json::array({
        {{"when", {"-u", zoe_udid}}, {"steps", device_info_steps(zoe_udid, "Zoe", "85")}},
        {{"when", {"-u", anna_udid}}, {"steps", device_info_steps(anna_udid, "Anna", "+100")}},
        // libimobiledevice 1.3.0 says so on standard output.
        {{"when", {"-u"}}, {"steps", json::array({{{"out", "ERROR: Device {arg:-u} not found!"}}})}, {"exit", 255}},
        // Without "-u": whichever device answers.
        {{"steps", device_info_steps(zoe_udid, "Zoe", "85")}},
    });
}

// Gives a test its own harness and a tools folder holding the fakes. No rules are scripted here; a
// test calls script() itself before its first run.
class DeviceCommands : public ::testing::Test {
protected:
    // tools_ is built from a path that harness_ supplies, so harness_ has to exist first.
    DeviceCommands() : tools_(harness_.tools_dir())
    {
        // Installed next to the device tools so that the usual test starts with a full tools
        // folder; the test of the missing client deletes these files again.
        tools_.install_app_store_client();
        for (const char* tool : {"ideviceinfo", "idevicepair", "ideviceinstaller"})
            tools_.install(tool);
    }

    // The argument lists the fake `program` was started with, in order.
    std::vector<std::vector<std::string>> calls_of(const std::string& program) const
    {
        // Reads the whole log, so the result covers the runs made so far in the test, not just the
        // latest. A test that wants the calls of one stretch alone has to delete the log file
        // first.
        std::vector<std::vector<std::string>> calls;
        for (const auto& call : tools_.invocations()) {
            if (call["program"] == program)
                calls.push_back(call["args"].get<std::vector<std::string>>());
        }
        // A program that was never started gives an empty list, whereas a start without arguments
        // gives one empty inner list.
        return calls;
    }

    // Must stay declared above tools_: members are initialised in declaration order, and the
    // constructor passes harness_.tools_dir() to tools_.
    HeadlessHarness harness_;
    FakeToolFolder tools_;
};

using Args = std::vector<std::vector<std::string>>;

// Covers the cleaning of idevicepair's list: padding, a trailing carriage return, a line on
// standard error, a repeated UDID and an iPhone that does not answer.
TEST_F(DeviceCommands, ListsTwoIphonesSortedByName)
{
    // Five lines go in and two iPhones come out. The padded line must be trimmed to Anna's plain
    // UDID or her "-u" rule would not match, and the warning must not be taken for a UDID.
    tools_.script({
        {"idevicepair",
         {{{"when", {"list"}},
           {"steps", json::array({{{"out", zoe_udid}}, {{"out", std::string("  ") + anna_udid + "\r"}},
                                  {{"err", "WARNING: device list may be stale"}}, {{"out", silent_udid}},
                                  {{"out", zoe_udid}}})}}}},
        {"ideviceinfo", ideviceinfo_rules()},
    });
    auto run = harness_.run({request(1, "list_connected_devices")});
    ASSERT_EQ(run.exit_code, 0);
    // The answers are looked up by request id, so index 1 is the answer to request(1, ...).
    auto answer = answers(run)[1];
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    // Anna stands first although Zoe was listed first, because the order follows device_name. Zoe
    // appears once in spite of her two lines in the list.
    EXPECT_EQ(answer["value"], json::parse(R"([
        {"udid":"00008101-00000000000000BB","product_type":"iPhone15,2","product_version":"17.2.1",
         "device_name":"Anna","battery_current_capacity":100},
        {"udid":"00008030-00000000000000AA","product_type":"iPhone15,2","product_version":"17.2.1",
         "device_name":"Zoe","battery_current_capacity":85}])"));
    // Compares the complete call list, so a second look at the pairing list would fail here too.
    EXPECT_EQ(calls_of("idevicepair"), (Args{{"list"}}));
    // The paired iPhone that does not answer is left out without a word.
    EXPECT_EQ(calls_of("ideviceinfo"),
              (Args{{"-u", zoe_udid}, {"-u", anna_udid}, {"-u", silent_udid}, {"-u", zoe_udid}}));
}

TEST_F(DeviceCommands, ListWithoutPairedDevicesFallsBackToTheConnectedOne)
{
    // The text "no paired devices" arrives as an ordinary output line with a successful exit. It
    // must count as an empty list and not be passed on as a UDID after "-u".
    tools_.script({
        {"idevicepair", {{{"when", {"list"}}, {"steps", json::array({{{"out", "no paired devices"}}})}}}},
        {"ideviceinfo", ideviceinfo_rules()},
    });
    auto run = harness_.run({request(1, "list_connected_devices")});
    auto answer = answers(run)[1];
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    // Stops the test before the next line indexes element 0 of a list that may be empty.
    ASSERT_EQ(answer["value"].size(), 1u);
    EXPECT_EQ(answer["value"][0]["udid"], zoe_udid);
    // One start with no arguments at all, which reaches the last rule of ideviceinfo_rules() and
    // so answers as Zoe.
    EXPECT_EQ(calls_of("ideviceinfo"), (Args{{}}));
}

// Commands of one run go at once, so each step that depends on the one before is a run of
// its own; select_device saves the settings, which needs the keyring.
TEST_F(DeviceCommands, SelectedDeviceIsStoredAndAddressedFromThenOn)
{
    tools_.script({
        {"ideviceinfo", ideviceinfo_rules()},
        {"idevicepair", {{{"when", {"pair"}}, {"steps", json::array({{{"out", "SUCCESS: Paired with device"}}})}}}},
    });
    // The two requests may share a run because neither needs the other's result: the blank UDID is
    // refused on its own, and the padded one is trimmed before it is used and stored.
    auto chosen = answers(testing::run_with_keyring(harness_, {
        request(1, "select_device", {{"input", {{"udid", "   "}}}}),
        request(2, "select_device", {{"input", {{"udid", std::string("  ") + anna_udid + " "}}}}),
    }));
    EXPECT_EQ(chosen[1], json::parse(R"({"id":1,"ok":false,"error":"Не указан UDID устройства"})"));
    ASSERT_TRUE(chosen[2]["ok"].get<bool>()) << chosen[2].dump();
    EXPECT_EQ(chosen[2]["value"]["udid"], anna_udid);
    EXPECT_EQ(chosen[2]["value"]["device_name"], "Anna");

    // A new run that has nothing but the saved settings to tell it which iPhone was chosen.
    // Without them get_device_info would query without "-u" and answer "Zoe".
    auto used = answers(harness_.run({request(1, "get_device_info"), request(2, "trust_device")}));
    EXPECT_EQ(used[1]["value"]["device_name"], "Anna") << used[1].dump();
    EXPECT_EQ(used[2]["value"],
              "Доверие установлено. Если iPhone показал запрос, подтвердите его и нажмите «Обновить».");

    // An iPhone that does not answer is not stored: the earlier choice stays.
    auto refused = answers(testing::run_with_keyring(
        harness_, {request(1, "select_device", {{"input", {{"udid", "00008030-0000000000000DEAD"}}}})}));
    EXPECT_EQ(refused[1]["error"], device_text) << refused[1].dump();

    // Checks the stored choice twice: by the iPhone that get_device_info reaches and by the UDID
    // that get_settings reports.
    auto later = answers(harness_.run({request(1, "get_device_info"), request(2, "get_settings")}));
    EXPECT_EQ(later[1]["value"]["device_name"], "Anna") << later[1].dump();
    EXPECT_EQ(later[2]["value"]["selected_device_udid"], anna_udid) << later[2].dump();

    // Four queries in order: the accepted choice, get_device_info, the refused choice and
    // get_device_info again. The blank UDID leaves no entry, since it is turned away before the
    // tool is started.
    EXPECT_EQ(calls_of("ideviceinfo"), (Args{{"-u", anna_udid},
                                             {"-u", anna_udid},
                                             {"-u", "00008030-0000000000000DEAD"},
                                             {"-u", anna_udid}}));
    EXPECT_EQ(calls_of("idevicepair"), (Args{{"-u", anna_udid, "pair"}}));
}

TEST_F(DeviceCommands, TrustWithoutSelectedDevicePairsWhateverIsConnected)
{
    // The fake prints nothing and exits with 0, so the success text rests on the exit code and not
    // on a "SUCCESS" line.
    tools_.script({{"idevicepair", {{{"when", {"pair"}}, {"exit", 0}}}}});
    auto run = harness_.run({request(1, "trust_device")});
    EXPECT_EQ(answers(run)[1]["value"],
              "Доверие установлено. Если iPhone показал запрос, подтвердите его и нажмите «Обновить».");
    // No "-u" in the call: without a stored choice the tool itself picks the iPhone.
    EXPECT_EQ(calls_of("idevicepair"), (Args{{"pair"}}));
}

// The opening of Debian 12's `ideviceinstaller -h` (1.1.1).
json help_1_1_1()
{
    // There is no "COMMANDS:" section here, and the app list is described as the option "-l".
    // Tests that script this text expect calls in the option form, "-l" and "-a".
    return json::array({{{"out", "Usage: ideviceinstaller OPTIONS"}},
                        {{"out", "  -u, --udid UDID\tTarget specific device by UDID."}},
                        {{"out", "  -l, --list-apps\tList apps, possible options:"}},
                        {{"out", "       -o list_user\t- list user apps only (this is the default)"}}});
}

TEST_F(DeviceCommands, AppListFallsBackFromXmlToThePlainList)
{
    // The XML stops inside its first dict, so it cannot be read as a list even though the tool
    // exits normally, and the plain list has to be fetched. The "xml" rule stands above
    // "list_user" because the XML call carries both words; the other way round it would receive
    // the plain text. The last two rows differ in length: three columns give id, version and name,
    // two give id and name.
    tools_.script({{"ideviceinstaller",
                    {{{"when", {"-h"}}, {"steps", help_1_1_1()}},
                     {{"when", {"xml"}},
                      {"steps", json::array({{{"out", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"}},
                                             {{"out", "<plist version=\"1.0\"><array><dict>"}}})}},
                     {{"when", {"list_user"}},
                      {"steps", json::array({{{"out", "CFBundleIdentifier, CFBundleVersion, CFBundleDisplayName"}},
                                             {{"out", "com.example.notes, \"3.1\", \"Notes\""}},
                                             {{"out", "com.example.maps, \"Maps\""}}})}}}}});
    auto run = harness_.run({request(1, "list_installed_apps")});
    auto answer = answers(run)[1];
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    // The row for com.example.maps has no version column, so "Maps" must land in name and version
    // must be null.
    EXPECT_EQ(answer["value"], json::parse(R"([
        {"bundle_id":"com.example.notes","name":"Notes","version":"3.1"},
        {"bundle_id":"com.example.maps","name":"Maps","version":null}])"));
    // The help is read first to learn the dialect, then comes the XML attempt, and the same call
    // without "-o xml" is the fallback.
    EXPECT_EQ(calls_of("ideviceinstaller"),
              (Args{{"-h"}, {"-l", "-o", "list_user", "-o", "xml"}, {"-l", "-o", "list_user"}}));
}

TEST_F(DeviceCommands, AppListReadsTheXmlListOfTheSubcommandDialect)
{
    // Messages on standard error come before the XML and in the middle of it. The pauses around
    // "WARNING: slow device" make it arrive between the dict tag and its first key, so the list
    // can be parsed only if standard error is kept out of the XML text.
    tools_.script(
        {{"ideviceinstaller",
          {{{"when", {"-h"}},
            {"steps", json::array({{{"out", "Usage: ideviceinstaller OPTIONS"}},
                                   {{"out", "COMMANDS:"}},
                                   {{"out", "  list                List installed apps. Options:"}}})}},
           {{"when", {"--xml"}},
            {"steps", json::array({{{"err", "NOTE: timeout waiting for device to browse apps, trying again..."}},
                                   {{"out", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"}},
                                   {{"out", "<plist version=\"1.0\">"}},
                                   {{"out", "<array>"}},
                                   {{"out", "<dict>"}},
                                   {{"sleep_ms", 50}},
                                   {{"err", "WARNING: slow device"}},
                                   {{"sleep_ms", 50}},
                                   {{"out", "<key>CFBundleIdentifier</key>"}},
                                   {{"out", "<string>com.example.maps</string>"}},
                                   {{"out", "<key>CFBundleShortVersionString</key>"}},
                                   {{"out", "<string>5.4</string>"}},
                                   {{"out", "</dict>"}},
                                   {{"out", "</array>"}},
                                   {{"out", "</plist>"}}})}}}}});
    auto run = harness_.run({request(1, "list_installed_apps")});
    auto answer = answers(run)[1];
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    // The dict carries no display name, so name is null instead of a copy of the bundle id.
    EXPECT_EQ(answer["value"], json::parse(R"([{"bundle_id":"com.example.maps","name":null,"version":"5.4"}])"));
    // Two calls in all: the XML was readable, so no plain list follows.
    EXPECT_EQ(calls_of("ideviceinstaller"), (Args{{"-h"}, {"list", "--user", "--xml"}}));
}

TEST_F(DeviceCommands, ReverseBackupAnswersTheIpaOfThisRunNotANewerOne)
{
    // Sets a trap for a search by newest file: an IPA that was there before the run and is dated a
    // day ahead.
    fs::path folder = harness_.root() / "backups";
    fs::create_directories(folder);
    fs::path unrelated = folder / "Other.IPA";
    // The temporary stream closes the file at the end of this statement. That has to happen before
    // the time is set below, as a later write would move the time back to now.
    std::ofstream(unrelated) << "not from this run";
    fs::last_write_time(unrelated, fs::file_time_type::clock::now() + std::chrono::hours(24));
    fs::path written = folder / "com.example.notes.ipa";

    // The first bundle id makes the fake write an IPA into the folder; the second exits with 0 and
    // writes nothing.
    tools_.script({{"ideviceinstaller",
                    {{{"when", {"com.example.notes"}},
                      {"steps", json::array({{{"out", "Archive: Complete"}},
                                             {{"write_ipa", written.string()}, {"app", "Notes"},
                                              {"info", {{"CFBundleIdentifier", "com.example.notes"}}}}})}},
                     {{"when", {"com.example.silent"}}, {"exit", 0}}}}});
    auto notes = answers(harness_.run(
        {request(1, "reverse_backup", {{"bundleId", "com.example.notes"}, {"outputDir", folder.string()}})}));
    EXPECT_EQ(notes[1]["value"], written.string()) << notes[1].dump();
    // The folder now holds two IPAs, neither of them written by the next run.
    auto silent = answers(harness_.run(
        {request(1, "reverse_backup", {{"bundleId", "com.example.silent"}, {"outputDir", folder.string()}})}));
    // Exit code 0 is not enough for success. With no new file from this run the command must fail,
    // and must not offer Other.IPA or the archive left by the first run.
    EXPECT_EQ(silent[1], json::parse(R"({"id":1,"ok":false,"error":"Архив создан без IPA-файла"})"));
    // No help was scripted: the tool counts as speaking subcommands.
    EXPECT_EQ(calls_of("ideviceinstaller"), (Args{{"-h"},
                                                  {"archive", "com.example.notes", "--copy=" + folder.string()},
                                                  {"-h"},
                                                  {"archive", "com.example.silent", "--copy=" + folder.string()}}));
}

TEST_F(DeviceCommands, ReverseBackupCreatesTheFolderAndSpeaksTheOptionDialect)
{
    // Two levels that do not exist yet, so creating the last one alone would not do.
    fs::path folder = harness_.root() / "new" / "nested";
    fs::path written = folder / "com.example.notes.ipa";
    // The bundle id and the folder reach the tool as "-a" and "-o copy=", the form that belongs to
    // the help text scripted here.
    tools_.script({{"ideviceinstaller",
                    {{{"when", {"-h"}}, {"steps", help_1_1_1()}},
                     {{"when", {"-a"}},
                      {"steps", json::array({{{"write_ipa", written.string()}, {"app", "Notes"},
                                              {"info", {{"CFBundleIdentifier", "com.example.notes"}}}}})}}}}});
    // The second folder differs only by the suffix ",uninstall". In this dialect the folder
    // travels inside the value of "-o", where a comma separates options, so the tail would be read
    // as an option of its own.
    auto run = harness_.run({
        request(1, "reverse_backup", {{"bundleId", "com.example.notes"}, {"outputDir", folder.string()}}),
        request(2, "reverse_backup",
                {{"bundleId", "com.example.notes"}, {"outputDir", folder.string() + ",uninstall"}}),
    });
    auto answer = answers(run);
    EXPECT_EQ(answer[1]["value"], written.string()) << answer[1].dump();
    EXPECT_EQ(answer[2]["error"],
              "Установленная версия ideviceinstaller не принимает запятую в пути папки. Выберите другую папку.");
    // Both commands wait for one look at the help; the refused folder never reaches the tool.
    EXPECT_EQ(calls_of("ideviceinstaller"),
              (Args{{"-h"}, {"-a", "com.example.notes", "-o", "copy=" + folder.string()}}));
    // The refusal comes before any folder is created, so a rejected path leaves nothing on the
    // disk.
    EXPECT_FALSE(fs::exists(folder.string() + ",uninstall"));
}

// idevicepair's exit 1 texts: the trust prompt on the screen is the case the success text
// describes; a passcode, a refused prompt and a failed pairing each say what to do.
TEST_F(DeviceCommands, PairingExitTextsOfIdevicepair)
{
    const std::string trust_done =
        "Доверие установлено. Если iPhone показал запрос, подтвердите его и нажмите «Обновить».";
    const std::string passcode =
        "iPhone заблокирован. Введите код-пароль на iPhone, чтобы разблокировать его, и повторите попытку.";
    const std::string denied =
        "На iPhone выбрано «Не доверять». Чтобы iPhone спросил снова, отсоедините кабель и подключите его заново, "
        "нажмите на iPhone «Доверять» и повторите попытку.";
    const std::string pairing_failed =
        "Не удалось установить доверие между iPhone и компьютером. Подключите iPhone кабелем USB напрямую, "
        "разблокируйте его и повторите попытку.";
    // One error line of idevicepair and the complete answer it must turn into, id included.
    struct Case {
        const char* name;
        std::string error_line;
        json want;
    };
    // All five lines come with the same exit code 1, so the text alone decides. The first counts
    // as success because the prompt is already on the screen; the last two are different lines
    // that share one answer.
    const Case cases[] = {
        {"the prompt is showing",
         std::string("ERROR: Please accept the trust dialog on the screen of device ") + zoe_udid +
             ", then attempt to pair again.",
         json{{"id", 1}, {"ok", true}, {"value", trust_done}}},
        {"a passcode is set",
         std::string("ERROR: Could not validate with device ") + zoe_udid +
             " because a passcode is set. Please enter the passcode on the device and retry.",
         json{{"id", 1}, {"ok", false}, {"error", passcode}}},
        {"the user denied trust", std::string("ERROR: Device ") + zoe_udid + " said that the user denied the trust dialog.",
         json{{"id", 1}, {"ok", false}, {"error", denied}}},
        {"libimobiledevice 1.4: pairing failed", std::string("ERROR: Pairing with device ") + zoe_udid + " failed.",
         json{{"id", 1}, {"ok", false}, {"error", pairing_failed}}},
        {"libimobiledevice 1.4: not over this connection", "ERROR: Pairing is not possible over this connection.",
         json{{"id", 1}, {"ok", false}, {"error", pairing_failed}}},
    };
    // The harness is reused, which works because trust_device without a chosen iPhone stores
    // nothing these cases depend on. EXPECT lets the remaining cases run after a failure, and the
    // trace names the one that failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // libimobiledevice prints them on standard output.
        tools_.script({{"idevicepair", {{{"when", {"pair"}}, {"steps", json::array({{{"out", c.error_line}}})}, {"exit", 1}}}}});
        auto run = harness_.run({request(1, "trust_device")});
        EXPECT_EQ(answers(run)[1], c.want);
    }
}

// The opening of `ideviceinstaller -h` of 1.2.0, which speaks sub-commands.
json help_1_2_0()
{
    return json::array({{{"out", "Usage: ideviceinstaller OPTIONS"}},
                        {{"out", "COMMANDS:"}},
                        {{"out", "  list                List installed apps. Options:"}}});
}

// An iPhone on the cable that is locked, waits for its trust answer, or no longer accepts this
// computer's pairing is refused by lockdownd for every full query. It is listed all the same,
// as waiting, from ideviceinfo's simple query, can be chosen and paired; the other commands
// say what to do instead of "not found". ideviceinstaller 1.1.1 names no reason: its refusal
// reads as what the list last told of that iPhone.
TEST_F(DeviceCommands, AWaitingIphoneIsListedAndEveryCommandSaysWhatItWaitsFor)
{
    const std::string passcode =
        "iPhone заблокирован. Введите код-пароль на iPhone, чтобы разблокировать его, и повторите попытку.";
    const std::string pending =
        "iPhone ждёт ответа на запрос «Доверять этому компьютеру?». Разблокируйте iPhone, нажмите «Доверять» и "
        "повторите попытку.";
    const std::string trust_lost =
        "iPhone больше не доверяет этому компьютеру. На странице «Устройства» нажмите «Доверять устройству», затем "
        "на разблокированном iPhone нажмите «Доверять» и повторите попытку.";
    // The general text with the exit code, expected where the pairing error fits none of the known
    // reasons.
    const std::string unknown_pairing =
        "idevicepair завершился с ошибкой (код 1). Проверьте Apple ID, подключение iPhone и повторите попытку.";
    // One state of the iPhone together with one ideviceinstaller release. The release selects both
    // the fake's behaviour and the help text, so these two always agree.
    struct Case {
        const char* name;
        const char* installer_release;
        const char* why;
        bool paired;                 // the computer still holds a pairing record for it
        std::string listed_waiting;  // from ideviceinfo, which names the reason
        std::string trust_error;     // empty: the pairing shows the trust prompt
    };
    // The listed reason and the pairing result are separate columns because they can differ. In
    // the last row the list says the trust is lost, since a pairing record exists, while the
    // attempt to pair ends with the general exit code text.
    const Case cases[] = {
        {"locked, ideviceinstaller 1.1.1", "1.1.1", "passcode", false, passcode, passcode},
        {"locked, ideviceinstaller 1.2.0", "1.2.0", "passcode", false, passcode, passcode},
        {"trust prompt open, 1.1.1", "1.1.1", "pending", false, pending, ""},
        {"trust prompt open, 1.2.0", "1.2.0", "pending", false, pending, ""},
        {"pairing no longer accepted, 1.1.1", "1.1.1", "hostid", true, trust_lost, ""},
        {"pairing no longer accepted, 1.2.0", "1.2.0", "hostid", true, trust_lost, ""},
        {"session refused, 1.2.0", "1.2.0", "ssl", true, trust_lost, ""},
        {"a code lockdownd cannot name, 1.1.1", "1.1.1", "unknown", true, trust_lost, unknown_pairing},
    };
    // What lockdownd tells before any pairing.
    json public_values = json::array({{{"out", "DeviceClass: iPhone"}}, {{"out", "DeviceName: Zoe"}},
                                      {{"out", "ProductType: iPhone15,2"}}, {{"out", "ProductVersion: 17.2.1"}},
                                      {{"out", std::string("UniqueDeviceID: ") + zoe_udid}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the call log so that calls_of() sees this case alone. In the first round there
        // may be no such file, and fs::remove then just returns false.
        fs::remove(tools_.log_path());
        // Forgets the iPhone chosen by the previous case. Otherwise the next case would start with
        // a stored UDID, and its list and queries would no longer begin from nothing chosen.
        fs::remove(harness_.data_dir() / "settings.json");
        // One refusal step shared by the three tools, so they all describe the same state of the
        // same iPhone.
        json refused = json::array({{{"lockdown", c.why}, {"udid", zoe_udid}}});
        // Without a pairing record the list is empty and exits with 0. The iPhone must still be
        // listed, so in those cases ideviceinfo is the one tool that can reveal it.
        json pair_list = c.paired ? json{{"when", {"list"}}, {"steps", json::array({{{"out", zoe_udid}}})}}
                                  : json{{"when", {"list"}}, {"exit", 0}};
        // The "-s" rule has to precede the rule without "when": the simple query is answered,
        // while any other ideviceinfo call is refused. In the same way ideviceinstaller explains
        // its dialect first and refuses whatever follows.
        tools_.script({
            {"ideviceinstaller_version", c.installer_release},
            {"idevicepair", {pair_list, {{"when", {"pair"}}, {"steps", refused}}}},
            {"ideviceinfo", {{{"when", {"-s"}}, {"steps", public_values}}, {{"steps", refused}}}},
            {"ideviceinstaller",
             {{{"when", {"-h"}}, {"steps", std::string(c.installer_release) == "1.1.1" ? help_1_1_1() : help_1_2_0()}},
              {{"steps", refused}}}},
        });
        // The list first, as the page loads it; the other commands once it has answered.
        std::map<int, json> seen;
        {
            // One process has to serve all three requests, because what the list learnt about the
            // iPhone is needed later to explain a refusal by ideviceinstaller 1.1.1. The wait for
            // answer 1 keeps the other two from overtaking it.
            testing::LiveHeadless live(harness_);
            live.send(request(1, "list_connected_devices"));
            auto listed = live.wait_answer(1);
            ASSERT_TRUE(listed);
            live.send(request(2, "get_device_info"));
            live.send(request(3, "list_installed_apps"));
            auto device = live.wait_answer(2);
            auto apps = live.wait_answer(3);
            // Both answers must be present before they are dereferenced below. ASSERT leaves the
            // whole test, so later cases do not run after a failure here.
            ASSERT_TRUE(device && apps);
            EXPECT_EQ(live.finish(), 0);
            // Copies the answers out of this block so that they outlive the live session.
            seen = {{1, *listed}, {2, *device}, {3, *apps}};
        }
        ASSERT_TRUE(seen[1]["ok"].get<bool>()) << seen[1].dump();
        // Compares the whole entry, so "waiting" must be there and no further key may appear.
        EXPECT_EQ(seen[1]["value"], (json::array({{{"udid", zoe_udid}, {"product_type", "iPhone15,2"},
                                                   {"product_version", "17.2.1"}, {"device_name", "Zoe"},
                                                   {"battery_current_capacity", nullptr},
                                                   {"waiting", c.listed_waiting}}})));
        EXPECT_EQ(seen[2]["error"], c.listed_waiting) << seen[2].dump();
        // For release 1.1.1 this reason cannot come from the tool's own refusal; it is the one the
        // list reported a moment earlier.
        EXPECT_EQ(seen[3]["error"], c.listed_waiting) << seen[3].dump();

        // Chosen, it is the device the pairing addresses.
        auto chosen = answers(testing::run_with_keyring(
            harness_, {request(1, "select_device", {{"input", {{"udid", zoe_udid}}}})}));
        ASSERT_TRUE(chosen[1]["ok"].get<bool>()) << chosen[1].dump();
        EXPECT_EQ(chosen[1]["value"]["waiting"], c.listed_waiting);
        auto trusted = answers(harness_.run({request(1, "trust_device")}));
        if (c.trust_error.empty())
            EXPECT_TRUE(trusted[1]["ok"].get<bool>()) << "the prompt is showing: " << trusted[1].dump();
        else
            EXPECT_EQ(trusted[1]["error"], c.trust_error) << trusted[1].dump();
        // Looks at the last call because the log of this case already holds the "list" call. The
        // "-u" shows that the stored choice was used.
        EXPECT_EQ(calls_of("idevicepair").back(), (std::vector<std::string>{"-u", zoe_udid, "pair"}));
    }
}

// ideviceinstaller 1.1.1's refusal names no reason. Where the list told nothing of the iPhone
// (not listed yet in this run, or listed as ready), the text names both things it may wait for.
TEST_F(DeviceCommands, AnUnnamedRefusalOfAnIphoneTheListDoesNotKnow)
{
    const std::string both =
        "iPhone заблокирован или ждёт ответа на запрос «Доверять этому компьютеру?». Введите код-пароль на iPhone, "
        "нажмите «Доверять», если iPhone спросит, и повторите попытку.";
    // ideviceinfo answers in full here while ideviceinstaller refuses, so the list sees a ready
    // iPhone and has no reason to hand on.
    tools_.script({
        {"ideviceinstaller_version", "1.1.1"},
        {"idevicepair", {{{"when", {"list"}}, {"steps", json::array({{{"out", zoe_udid}}})}}}},
        {"ideviceinfo", ideviceinfo_rules()},
        {"ideviceinstaller",
         {{{"when", {"-h"}}, {"steps", help_1_1_1()}},
          {{"steps", json::array({{{"lockdown", "pending"}, {"udid", zoe_udid}}})}}}},
    });
    // A run of its own without a list request, so nothing is known about the iPhone when the
    // refusal arrives.
    auto alone = answers(harness_.run({request(1, "list_installed_apps")}));
    EXPECT_EQ(alone[1]["error"], both) << alone[1].dump();

    // The second way to the same text: the list has run in this process, but it reported the
    // iPhone as ready.
    testing::LiveHeadless live(harness_);
    live.send(request(1, "list_connected_devices"));
    auto listed = live.wait_answer(1);
    ASSERT_TRUE(listed);
    ASSERT_EQ((*listed)["value"].size(), 1u) << listed->dump();
    // The key is absent, not null, for an iPhone that is ready.
    EXPECT_FALSE((*listed)["value"][0].contains("waiting"));
    live.send(request(2, "list_installed_apps"));
    auto apps = live.wait_answer(2);
    ASSERT_TRUE(apps);
    EXPECT_EQ((*apps)["error"], both) << apps->dump();
    EXPECT_EQ(live.finish(), 0);
}

// On Linux the App Store client is a separate download: the Devices page works before it is
// installed, and no companion is ever asked for.
TEST_F(DeviceCommands, DeviceCommandsNeedNoAppStoreClient)
{
    // Takes back what the fixture installed, before the first run starts.
    fs::remove(harness_.tools_dir() / "ipatool");
    fs::remove(harness_.tools_dir() / "anisette");
    // libimobiledevice 1.3's ideviceinfo: the battery figure only from its domain.
    json plain = json::array({{{"out", "DeviceName: Zoe"}}, {{"out", "ProductType: iPhone15,2"}},
                              {{"out", "ProductVersion: 17.2.1"}}, {{"out", std::string("UniqueDeviceID: ") + zoe_udid}}});
    // The battery query has its own rule above the general one, which would fit it too and answer
    // with the four plain lines. The tool prints the bare figure "85" without a key in front.
    tools_.script({
        {"idevicepair", {{{"when", {"list"}}, {"steps", json::array({{{"out", zoe_udid}}})}},
                         {{"when", {"pair"}}, {"steps", json::array({{{"out", std::string("SUCCESS: Paired with device ") + zoe_udid}}})}}}},
        {"ideviceinfo", {{{"when", {"-q", "com.apple.mobile.battery", "-k", "BatteryCurrentCapacity"}},
                          {"steps", json::array({{{"out", "85"}}})}},
                         {{"steps", plain}}}},
    });
    auto run = harness_.run({
        request(1, "list_connected_devices"),
        request(2, "get_device_info"),
        request(3, "trust_device"),
    });
    auto answer = answers(run);
    ASSERT_TRUE(answer[1]["ok"].get<bool>()) << answer[1].dump();
    ASSERT_EQ(answer[1]["value"].size(), 1u);
    EXPECT_EQ(answer[1]["value"][0]["udid"], zoe_udid);
    // The full query carried no battery line, so 85 can only come from the second query to the
    // battery domain. The same holds for get_device_info below.
    EXPECT_EQ(answer[1]["value"][0]["battery_current_capacity"], 85);
    ASSERT_TRUE(answer[2]["ok"].get<bool>()) << answer[2].dump();
    EXPECT_EQ(answer[2]["value"]["device_name"], "Zoe");
    EXPECT_EQ(answer[2]["value"]["battery_current_capacity"], 85);
    EXPECT_EQ(answer[3], (json{{"id", 3}, {"ok", true},
                               {"value", "Доверие установлено. Если iPhone показал запрос, подтвердите его и нажмите «Обновить»."}}));
    EXPECT_TRUE(calls_of("ipatool").empty());
}

}  // namespace
}  // namespace dravin
