/*
 * Runs the device queries and the client version check against scripted fake command-line tools in
 * a scratch folder, with no real iPhone or App Store client. A test builds a DeviceWorld, installs
 * and scripts the fakes it needs, and may store a selected UDID in the settings before it awaits
 * the coroutine under test. It then compares two things: the result or its user-facing text, and
 * the argument lists the fakes logged, so a needless or wrongly ordered tool run fails too. The
 * list of remembered devices is shared state outside the world, so the tests that fill it empty it
 * again. Script rules stand in order, the narrow ones before the catch-all.
 */
#include "tools/device_queries.h"

#include "tools/client_version.h"

#include "fakes/fake_data_protection.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_tools.h"
#include "fakes/memory_credential_store.h"
#include "shell/settings_file.h"
#include "tools/tool_messages.h"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <fstream>
#include <mutex>

namespace dravin {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;
using CallArgs = std::vector<std::vector<std::string>>;

// The wording is spelled out here, so a change to the missing-device message fails these tests,
// while the trust and passcode texts come from the included headers and follow any rewording
// there.
constexpr const char* device_text =
    "iPhone не найден. Подключите устройство по USB, разблокируйте его и подтвердите доверие.";

// Stores each line with its job id in front, so a test can tell that output reached the sink under
// the right job.
class RecordingSink final : public ToolOutputSink {
public:
    asio::awaitable<void> handle_tool_output_line(JobProgressLink link, std::string line) override
    {
        // No co_await comes between taking the lock and co_return, so the coroutine cannot suspend
        // with the mutex held and resume on another thread that would then unlock it.
        std::lock_guard lock(mutex);
        lines.push_back(link.job_id + ": " + line);
        co_return;
    }
    // Guards lines: the runtime's threads append while the test thread reads through
    // DeviceWorld::sink_lines.
    std::mutex mutex;
    std::vector<std::string> lines;
};

// One scratch world: settings, a tools folder with the fake App Store client and whichever
// device tools a case installs. The device tools are never taken from the system.
class DeviceWorld {
public:
    // The initialisers chain: the scratch path feeds the environment, and the environment's tools
    // folder feeds the fakes. The body then wires services_ to the sibling members.
    DeviceWorld() : runtime_(2, 1), environment_(scratch_.path()), tools_(environment_.tools)
    {
        fs::create_directories(environment_.data);
        fs::create_directories(*environment_.home);
        // With a PATH that leads nowhere, an ideviceinfo installed on the build machine cannot
        // turn up in a case that needs it to be missing.
        environment_.path = "/nonexistent";
        // These are raw pointers into this object, so the world must stay in place and outlive
        // every coroutine that uses services_; await ensures the latter by blocking until its task
        // has ended.
        services_.environment = &environment_;
        services_.runtime = &runtime_;
        services_.credentials = &credentials_;
        services_.data_protection = &data_protection_;
        services_.tool_output = &sink_;
        state_ = make_app_state(std::make_shared<JobChannel>(runtime_.executor(), job_channel_capacity));
        tools_.install_app_store_client();
    }

    // Tools left out stay absent from the folder, which is how a case stages a missing
    // ideviceinfo.
    void install(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            tools_.install(name);
    }
    // The object is keyed by program name, each with its list of rules. A rule applies when the
    // run's arguments include those in its "when"; one without "when" takes any run and so belongs
    // last.
    void script(const json& rules) { tools_.script(rules); }

    // Loads before saving, so only the UDID changes and the other settings keep their values. The
    // UDID is stored exactly as given, blanks included, which leaves the trimming to the code
    // under test. A failed ASSERT here leaves this helper but not the calling test.
    void select(const std::string& udid)
    {
        auto settings = load_settings(services_);
        ASSERT_TRUE(settings.ok()) << settings.error_text();
        settings->selected_device_udid = udid;
        auto saved = save_settings(services_, *settings);
        ASSERT_TRUE(saved.ok()) << saved.error_text();
    }

    // Blocks the calling thread until the coroutine ends, so it belongs on the test thread and not
    // inside a coroutine on the runtime, where it would hold up a thread the work may need.
    template <class T>
    T await(asio::awaitable<T> task)
    {
        // The lambda can hold task by reference because get() keeps this frame alive until the
        // coroutine is done. The optional gives co_spawn a default-constructible result whatever T
        // is; if the task throws, get() rethrows, so an empty optional is not dereferenced below.
        auto boxed = asio::co_spawn(
                         runtime_.executor(),
                         [&task]() -> asio::awaitable<std::optional<T>> { co_return co_await std::move(task); },
                         asio::use_future)
                         .get();
        return std::move(*boxed);
    }

    // Keeps the order of the log and drops everything but the arguments. Help and version
    // questions count as calls too, which the expected lists and run counts have to include.
    CallArgs calls_of(const std::string& program) const
    {
        CallArgs calls;
        for (const auto& call : tools_.invocations()) {
            if (call["program"] == program)
                calls.push_back(call["args"].get<std::vector<std::string>>());
        }
        return calls;
    }

    Services& services() { return services_; }
    AppState& state() { return state_; }
    fs::path root() const { return scratch_.path(); }
    // Returns a copy made under the lock, so the caller can walk it while the sink goes on
    // receiving lines.
    std::vector<std::string> sink_lines()
    {
        std::lock_guard lock(sink_.mutex);
        return sink_.lines;
    }

private:
    // The order of these members matters: scratch_ comes before environment_ and environment_
    // before tools_, since each is built from the one before. Members are destroyed in reverse, so
    // the scratch folder goes last.
    testing::ScratchFolder scratch_;
    Runtime runtime_;
    FakeEnvironment environment_;
    MemoryCredentialStore credentials_;
    FakeDataProtection data_protection_;
    RecordingSink sink_;
    testing::FakeToolFolder tools_;
    Services services_;
    AppState state_;
};

// Makes one step per text, in order, each an object whose key is the stream. For example,
// lines({"a", "b"}, "err") gives [{"err":"a"},{"err":"b"}].
json lines(std::initializer_list<const char*> texts, const char* stream = "out")
{
    json steps = json::array();
    for (const char* text : texts)
        steps.push_back({{stream, text}});
    return steps;
}

// Usage text that lists options and no subcommands, which makes installer_dialect answer Options.
// Cases without this rule expect the subcommand form, such as install or list.
const json help_rule_1_1_1 = {{"when", {"-h"}},
                         {"steps", lines({"Usage: ideviceinstaller OPTIONS", "  -l, --list-apps\tList apps"})}};

TEST(ParseClientVersion, Table)
{
    // An empty want means the output holds no readable version, which the resolver does not treat
    // as a refusal.
    struct Case {
        const char* name;
        std::string output;
        std::optional<ClientRelease> want;
    };
    // Major and minor are both required, and so is the leading "ipatool version". A missing patch
    // reads as 0, so 2.3 becomes 2.3.0, and whatever follows the patch is dropped, so 2.3.1-rc.1
    // counts as 2.3.1.
    const Case cases[] = {
        {"the stock answer", "ipatool version 2.3.1", ClientRelease{2, 3, 1}},
        {"a newer release", "ipatool version 2.7.0\n", ClientRelease{2, 7, 0}},
        {"a v before the number", "ipatool version v2.2.0", ClientRelease{2, 2, 0}},
        {"no patch", "ipatool version 2.3", ClientRelease{2, 3, 0}},
        {"a suffix after the patch", "ipatool version 2.3.1-rc.1", ClientRelease{2, 3, 1}},
        {"a development build", "ipatool version dev", std::nullopt},
        {"nothing", "", std::nullopt},
        {"garbage", "\x7f\x45LF", std::nullopt},
        {"a number alone", "2.3.1", std::nullopt},
        {"a major alone", "ipatool version 2", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_client_version(c.output), c.want);
    }
}

TEST(ClientRelease, OldestSupportedIsTwoThreeOne)
{
    // The comparison goes by major, then minor, then patch: 2.2.9 is older despite its higher
    // patch, and 3.0.0 is newer despite its lower minor. The extra parentheses keep the commas
    // inside the braces from splitting the macro's arguments.
    EXPECT_LT((ClientRelease{2, 3, 0}), oldest_supported_client);
    EXPECT_LT((ClientRelease{2, 2, 9}), oldest_supported_client);
    EXPECT_FALSE((ClientRelease{2, 3, 1}) < oldest_supported_client);
    EXPECT_FALSE((ClientRelease{3, 0, 0}) < oldest_supported_client);
}

TEST(ResolveAppStoreTools, TheClientsVersionIsReadOnceAndAnOlderOneRefused)
{
    const std::string refused = "Установленная версия ipatool слишком старая: нужна ipatool 2.3.1 или новее. Обновите "
                                "ipatool и повторите попытку.";
    struct Case {
        const char* name;
        json script;
        // Empty when the client must be accepted.
        std::optional<std::string> want_failure;
    };
    // Only a version that was read and is too old leads to refusal; silence, garbage and a failed
    // run let the client through. In the case without an answer, the explicit --version rule takes
    // precedence over the configured 2.2.0, which would otherwise be refused.
    const Case cases[] = {
        {"2.3.0 is refused", {{"ipatool", json::array()}, {"ipatool_version", "2.3.0"}}, refused},
        {"2.2.0 is refused", {{"ipatool", json::array()}, {"ipatool_version", "2.2.0"}}, refused},
        {"2.3.1 is taken", {{"ipatool", json::array()}, {"ipatool_version", "2.3.1"}}, std::nullopt},
        {"2.7.0 is taken", {{"ipatool", json::array()}, {"ipatool_version", "2.7.0"}}, std::nullopt},
        {"no answer is no refusal",
         {{"ipatool", json::array({{{"when", {"--version"}}, {"steps", json::array()}}})}, {"ipatool_version", "2.2.0"}},
         std::nullopt},
        {"garbage is no refusal",
         {{"ipatool", json::array({{{"when", {"--version"}}, {"steps", lines({"\x1b[31m??"})}}})}},
         std::nullopt},
        {"a failing answer is no refusal",
         {{"ipatool", json::array({{{"when", {"--version"}}, {"steps", lines({"boom"})}, {"exit", 3}}})}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A world per case gives every script its own tools folder and its own call log, so the
        // count below covers this case's two rounds and nothing else.
        DeviceWorld world;
        world.script(c.script);
        // The second round must give the same verdict as the first without another run, for a
        // refusal as much as for an acceptance.
        for (int round = 0; round < 2; ++round) {
            auto tools = world.await(resolve_app_store_tools(world.services()));
            if (c.want_failure) {
                ASSERT_FALSE(tools.ok());
                EXPECT_EQ(tools.error_text(), *c.want_failure);
            } else {
                EXPECT_TRUE(tools.ok()) << tools.error_text();
            }
        }
        // Collects every ipatool call, not just the version questions, so the comparison also
        // shows that resolving the tools starts nothing else.
        CallArgs versions;
        for (const auto& call : world.calls_of("ipatool"))
            versions.push_back(call);
        EXPECT_EQ(versions, CallArgs({{"--version"}})) << "asked once, good or not";
    }
}

TEST(InstallIpaOnDevice, MissingFileFailsBeforeTheToolLookup)
{
    DeviceWorld world;
    // With the client gone and no ideviceinstaller installed, the text tells which check came
    // first: if the lookup ran before the file check, its message would replace the one about the
    // IPA.
    fs::remove(world.root() / "tools" / "ipatool");  // a lookup would fail with its own text
    std::string ipa = (world.root() / "missing.ipa").string();
    auto result = world.await(install_ipa_on_device(world.services(), world.state(), "job-1", ipa, 85, 99));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error_text(), "IPA не найден: " + ipa);
}

TEST(InstallIpaOnDevice, Table)
{
    // Each case fixes the dialect, the selection and the tool's answer, then names the exact final
    // command line. An empty want_error means the install must succeed.
    struct Case {
        const char* name;
        bool option_dialect;
        std::optional<std::string> selected;
        json steps;
        int exit_code;
        std::optional<std::string> want_error;
        std::vector<std::string> want_args;  // {ipa} stands for the IPA's path
    };
    // Exit code 0 alone does not count as success: a device removed midway and a copy that broke
    // off both exit 0 and must still fail with their own text. The two successful cases both end
    // in "Install: Complete".
    const Case cases[] = {
        {"subcommands, no device selected",
         false,
         std::nullopt,
         lines({"Copying 'app.ipa' to device... DONE.", "Install: InstallingApplication (90%)", "Install: Complete"}),
         0,
         std::nullopt,
         {"install", "{ipa}"}},
        {"option dialect, selected UDID trimmed",
         true,
         "  00008030-00000000000000AA ",
         lines({"Install: Complete"}),
         0,
         std::nullopt,
         {"-u", "00008030-00000000000000AA", "-i", "{ipa}"}},
        {"exit 0 after the device was removed",
         false,
         std::nullopt,
         json::array(
             {{{"out", "Install: CreatingStagingDirectory (5%)"}}, {{"err", "ideviceinstaller: Device removed"}}}),
         0,
         std::string(device_text),
         {"install", "{ipa}"}},
        {"option dialect: exit 0 after a failed copy",
         true,
         std::nullopt,
         json::array({{{"out_raw", "Copying '{arg:-i}' to device... "}},
                      {{"err", "afc_file_open on 'PublicStaging/com.example.app' failed!"}}}),
         0,
         std::string("Не удалось скопировать приложение на iPhone. Переподключите iPhone и повторите установку."),
         {"-i", "{ipa}"}},
        {"rejected by the device",
         false,
         std::nullopt,
         lines({"ERROR: Install failed. Got error \"ApplicationVerificationFailed\""}, "err"),
         1,
         std::string("iPhone отклонил приложение при проверке. Переподключите устройство и повторите установку."),
         {"install", "{ipa}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceWorld world;
        world.install({"ideviceinstaller"});
        // The blank in the name checks that the path travels as one argument; split into two, it
        // would match neither the rule below nor the expected list.
        std::string ipa = (world.root() / "App 1.ipa").string();
        json rules = json::array();
        if (c.option_dialect)
            rules.push_back(help_rule_1_1_1);
        // The rule hangs on the path, which both dialects pass as an argument of its own, so it
        // answers the install run and leaves the help question to other rules.
        rules.push_back({{"when", {ipa}}, {"steps", c.steps}, {"exit", c.exit_code}});
        world.script({{"ideviceinstaller", rules}});
        // The file has to exist, or the install fails before any tool runs. Its content is no real
        // archive, which the successful cases accept, so the install does not look inside.
        std::ofstream(ipa) << "zip";
        if (c.selected)
            world.select(*c.selected);

        auto result = world.await(install_ipa_on_device(world.services(), world.state(), "job-7", ipa, 85, 99));
        if (c.want_error) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error_text(), *c.want_error);
        } else {
            EXPECT_TRUE(result.ok()) << result.error_text();
        }
        std::vector<std::string> want_args = c.want_args;
        // The path is known only once the world exists, so the table holds a placeholder that is
        // swapped for it here.
        std::replace(want_args.begin(), want_args.end(), std::string("{ipa}"), ipa);
        auto calls = world.calls_of("ideviceinstaller");
        ASSERT_FALSE(calls.empty());
        // Only the last call is compared, because a help question about the dialect may come
        // before it.
        EXPECT_EQ(calls.back(), want_args);
        // The install's lines are the job's progress.
        auto progress = world.sink_lines();
        // Applies to the failing cases too: what the tool printed before it failed must still have
        // reached the job.
        EXPECT_FALSE(progress.empty());
        for (const auto& line : progress)
            EXPECT_EQ(line.rfind("job-7: ", 0), 0u) << line;
    }
}

// An empty waiting marks an iPhone that is ready; otherwise it holds the text of what the iPhone
// waits for.
DeviceInfo listed(const std::string& udid, std::optional<std::string> waiting)
{
    DeviceInfo device;
    device.udid = udid;
    device.waiting = std::move(waiting);
    return device;
}

// ideviceinstaller 1.1.1's refusal names no reason: it reads as what the Devices list last told
// of the iPhone the run addressed.
TEST(WithListedState, AnUnnamedRefusalTakesWhatTheListTold)
{
    const std::string zoe = "00008030-00000000000000AA";
    const std::string anna = "00008101-00000000000000BB";
    struct Case {
        const char* name;
        std::vector<DeviceInfo> list;
        std::optional<std::string> udid;
        std::string failure;
        std::string want;
    };
    // The listed text replaces the failure only if three things hold: the failure is the one
    // without a reason, a single listed iPhone can be meant, and that iPhone is waiting. Two
    // listed iPhones leave it unknown without a UDID, even when both wait for the same thing.
    const Case cases[] = {
        {"the addressed iPhone waits for its trust answer",
         {listed(anna, std::nullopt), listed(zoe, trust_pending_text)}, zoe, lockdown_no_reason_text,
         trust_pending_text},
        {"no UDID: the only listed iPhone", {listed(zoe, pairing_passcode_text)}, std::nullopt,
         lockdown_no_reason_text, pairing_passcode_text},
        {"no UDID and two listed: unknown", {listed(anna, trust_pending_text), listed(zoe, trust_pending_text)},
         std::nullopt, lockdown_no_reason_text, lockdown_no_reason_text},
        {"listed as ready", {listed(zoe, std::nullopt)}, zoe, lockdown_no_reason_text, lockdown_no_reason_text},
        {"not listed", {listed(anna, trust_pending_text)}, zoe, lockdown_no_reason_text, lockdown_no_reason_text},
        {"a refusal that names its reason stays", {listed(zoe, pairing_passcode_text)}, zoe, trust_lost_text,
         trust_lost_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each call replaces the whole list, so a case does not see the devices of the one before.
        remember_listed_devices(c.list);
        EXPECT_EQ(with_listed_state(fail(c.failure), c.udid).text, c.want);
    }
    // A device read again when it is chosen replaces what the list told of it.
    remember_listed_devices({listed(zoe, trust_pending_text)});
    // Updates the entry with the same UDID: afterwards zoe reads as having lost trust, and the
    // pending answer from the list is gone.
    remember_listed_device(listed(zoe, trust_lost_text));
    EXPECT_EQ(with_listed_state(fail(lockdown_no_reason_text), zoe).text, trust_lost_text);
    // The list belongs to no world and would otherwise carry over into later tests in the same
    // process.
    remember_listed_devices({});
}

// An install job on an iPhone the list showed as waiting says what it waits for.
TEST(InstallIpaOnDevice, AnUnnamedRefusalOfAListedIphone)
{
    const std::string zoe = "00008030-00000000000000AA";
    DeviceWorld world;
    world.install({"ideviceinstaller"});
    std::string ipa = (world.root() / "App.ipa").string();
    std::ofstream(ipa) << "zip";
    // The help rule selects the option dialect, and the lockdown step makes the install run fail
    // with the refusal of that release, which names no reason. The expected text can therefore
    // come only from the remembered list.
    world.script({{"ideviceinstaller_version", "1.1.1"},
                  {"ideviceinstaller",
                   {help_rule_1_1_1, {{"when", {ipa}}, {"steps", json::array({{{"lockdown", "pending"}}})}}}}});
    // The selection gives the run the UDID under which the list below knows this iPhone.
    world.select(zoe);
    remember_listed_devices({listed(zoe, trust_pending_text)});
    auto result = world.await(install_ipa_on_device(world.services(), world.state(), "job-8", ipa, 85, 99));
    // Emptied before the assertions, since a failing ASSERT returns from the test at once and
    // would leave the entry behind.
    remember_listed_devices({});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error_text(), trust_pending_text);
}

TEST(FindConnectedDevice, BatteryFromItsDomainWhenThePlainQueryLacksIt)
{
    struct Case {
        const char* name;
        json rules;
        std::optional<std::uint8_t> want;
        // Counts the ideviceinfo runs: 1 when the plain answer already carries the battery figure,
        // 2 when its domain has to be asked as well.
        std::size_t want_runs;
    };
    const json plain = lines({"DeviceName: Anna", "UniqueDeviceID: 00008030-00000000000000AA"});
    const json with_battery =
        lines({"BatteryCurrentCapacity: 40", "DeviceName: Anna", "UniqueDeviceID: 00008030-00000000000000AA"});
    // The battery is optional: a failed or silent domain query leaves it empty and the device is
    // still found. The narrower rule stands first because the plain rule has no "when" and would
    // also catch the domain query. The answer " 85 " must be read as 85 despite its blanks.
    const Case cases[] = {
        {"the plain answer has it", json::array({{{"steps", with_battery}}}), 40, 1},
        {"from the battery domain",
         json::array({{{"when", {"-k", "BatteryCurrentCapacity"}}, {"steps", lines({" 85 "})}}, {{"steps", plain}}}),
         85, 2},
        {"the domain query fails",
         json::array({{{"when", {"-q"}}, {"steps", lines({"ERROR: Could not start service"}, "err")}, {"exit", 255}},
                      {{"steps", plain}}}),
         std::nullopt, 2},
        {"the domain answers nothing", json::array({{{"when", {"-q"}}}, {{"steps", plain}}}), std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceWorld world;
        world.install({"ideviceinstaller", "ideviceinfo"});
        world.script({{"ideviceinfo", c.rules}});
        auto device = world.await(find_connected_device(world.services()));
        ASSERT_TRUE(device.ok()) << device.error_text();
        EXPECT_EQ(device->battery_current_capacity, c.want);
        EXPECT_EQ(world.calls_of("ideviceinfo").size(), c.want_runs);
    }
}

TEST(FindConnectedDevice, Table)
{
    struct Case {
        const char* name;
        // When false, the device has to be inferred from ideviceinstaller's app list.
        bool with_ideviceinfo;
        std::optional<std::string> selected;
        json script;
        std::optional<std::string> want_udid;
        std::optional<std::string> want_error;
        // An inner empty list is one run without arguments, while an empty outer list means
        // ideviceinfo was not run at all. The failing cases expect a single run, so no battery
        // query follows a failed plain one.
        CallArgs want_ideviceinfo_calls;
    };
    const json one_device = lines({"DeviceName: Anna", "UniqueDeviceID: 00008030-00000000000000AA"});
    // As libimobiledevice 1.3 answers: the battery figure only from its domain.
    const json battery_rule = {{"when", {"-q", "com.apple.mobile.battery"}}, {"steps", lines({"85"})}};
    // The exit code does not choose the message: 255 goes with both a missing iPhone and a service
    // that would not start, and the printed text separates them. Without ideviceinfo, an app list
    // that answers is proof enough of a device, even when empty; its UDID is then the placeholder
    // "USB connected".
    const Case cases[] = {
        {"no device selected: whichever answers",
         true,
         std::nullopt,
         {{"ideviceinfo", {battery_rule, {{"steps", one_device}}}}},
         "00008030-00000000000000AA",
         std::nullopt,
         {{}, {"-q", "com.apple.mobile.battery", "-k", "BatteryCurrentCapacity"}}},
        {"selected device, trimmed",
         true,
         " 00008030-00000000000000AA\t",
         {{"ideviceinfo", {battery_rule, {{"steps", one_device}}}}},
         "00008030-00000000000000AA",
         std::nullopt,
         {{"-u", "00008030-00000000000000AA"},
          {"-u", "00008030-00000000000000AA", "-q", "com.apple.mobile.battery", "-k", "BatteryCurrentCapacity"}}},
        {"the tool finds no device",
         true,
         std::nullopt,
         {{"ideviceinfo", {{{"steps", lines({"ERROR: No device found!"}, "err")}, {"exit", 255}}}}},
         std::nullopt,
         std::string(device_text),
         {{}}},
        {"output without a UDID line",
         true,
         std::nullopt,
         {{"ideviceinfo", {{{"steps", lines({"DeviceName: Anna"})}}}}},
         std::nullopt,
         std::string("ideviceinfo не вернул данные устройства"),
         {{}}},
        {"a locked iPhone is no missing one",
         true,
         std::nullopt,
         {{"ideviceinfo", {{{"steps", json::array({{{"lockdown", "passcode"}}})}}}}},
         std::nullopt,
         std::string(pairing_passcode_text),
         {{}}},
        {"other tool failures pass on",
         true,
         std::nullopt,
         {{"ideviceinfo", {{{"steps", lines({"ERROR: Could not start service"}, "err")}, {"exit", 255}}}}},
         std::nullopt,
         std::string("ideviceinfo завершился с ошибкой (код 255). Проверьте Apple ID, подключение iPhone и повторите "
                     "попытку."),
         {{}}},
        {"ideviceinfo missing, an empty app list: the placeholder",
         false,
         std::nullopt,
         {{"ideviceinstaller",
           {{{"when", {"--xml"}}, {"steps", lines({"<?xml version=\"1.0\"?>", "<plist><array/></plist>"})}},
            {{"when", {"list"}},
             {"steps", lines({"CFBundleIdentifier, CFBundleShortVersionString, CFBundleDisplayName"})}}}}},
         "USB connected",
         std::nullopt,
         {}},
        {"ideviceinfo missing, no device for the app list",
         false,
         std::nullopt,
         {{"ideviceinstaller", {{{"when", {"list"}}, {"steps", lines({"No device found."}, "err")}, {"exit", 255}}}}},
         std::nullopt,
         std::string(device_text),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceWorld world;
        // Present in every case, so the cases without ideviceinfo differ in that one tool and can
        // fall back on the app list.
        world.install({"ideviceinstaller"});
        if (c.with_ideviceinfo)
            world.install({"ideviceinfo"});
        world.script(c.script);
        if (c.selected)
            world.select(*c.selected);
        auto device = world.await(find_connected_device(world.services()));
        if (c.want_error) {
            ASSERT_FALSE(device.ok());
            EXPECT_EQ(device.error_text(), *c.want_error);
        } else {
            ASSERT_TRUE(device.ok()) << device.error_text();
            EXPECT_EQ(device->udid, *c.want_udid);
        }
        // Checked for failures as well as successes, so a retry or an extra query shows even when
        // the text is right.
        EXPECT_EQ(world.calls_of("ideviceinfo"), c.want_ideviceinfo_calls);
    }
}

// Pins the order of the two list runs: the XML form first, then the plain one if the first fails
// or lists nothing.
TEST(ListDeviceApps, Table)
{
    struct Case {
        const char* name;
        json rules;
        std::vector<std::string> want_bundles;
        std::optional<std::string> want_error;
        std::size_t want_runs;  // list runs after the help
    };
    const json xml_one = lines({"<?xml version=\"1.0\"?>",
                                "<plist><array><dict><key>CFBundleIdentifier</key><string>com.a.xml</string></dict>"
                                "</array></plist>"});
    // An empty XML list is not the final word, but an empty plain list is, and it counts as
    // success with no apps. When both runs fail, the second one's text wins: the missing device is
    // reported and the earlier permission error is dropped.
    const Case cases[] = {
        {"the XML list answers", {{{"when", {"--xml"}}, {"steps", xml_one}}}, {"com.a.xml"}, std::nullopt, 1},
        {"an empty XML list: the plain list counts, even empty",
         {{{"when", {"--xml"}}, {"steps", lines({"<?xml version=\"1.0\"?>", "<plist><array/></plist>"})}},
          {{"when", {"list"}}, {"steps", lines({"Total: 0 apps"})}}},
         {}, std::nullopt, 2},
        {"a failed XML run: the plain list answers",
         {{{"when", {"--xml"}}, {"steps", lines({"ERROR: unknown option"}, "err")}, {"exit", 2}},
          {{"when", {"list"}}, {"steps", lines({"com.a.plain, \"1.0\", \"Plain\""})}}},
         {"com.a.plain"}, std::nullopt, 2},
        {"both fail: the second run's text",
         {{{"when", {"--xml"}}, {"steps", lines({"ERROR: permission denied"}, "err")}, {"exit", 1}},
          {{"when", {"list"}}, {"steps", lines({"No device found."}, "err")}, {"exit", 255}}},
         {}, std::string(device_text), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceWorld world;
        world.install({"ideviceinstaller"});
        world.script({{"ideviceinstaller", c.rules}});
        auto apps = world.await(list_device_apps(world.services()));
        if (c.want_error) {
            ASSERT_FALSE(apps.ok());
            EXPECT_EQ(apps.error_text(), *c.want_error);
        } else {
            ASSERT_TRUE(apps.ok()) << apps.error_text();
            std::vector<std::string> bundles;
            for (const auto& app : *apps)
                bundles.push_back(app.bundle_id);
            EXPECT_EQ(bundles, c.want_bundles);
        }
        // The extra call is the help question that settles the dialect before the first list run.
        EXPECT_EQ(world.calls_of("ideviceinstaller").size(), c.want_runs + 1);
    }
}

TEST(ListDeviceApps, BothRunsAddressTheSelectedDeviceInTheOptionDialect)
{
    DeviceWorld world;
    world.install({"ideviceinstaller"});
    // Both list runs carry list_user and only the first adds xml, so the xml rule has to come
    // first; in the other order the plain rule would answer both runs.
    world.script({{"ideviceinstaller",
                   {help_rule_1_1_1,
                    {{"when", {"xml"}}, {"steps", lines({"<?xml version=\"1.0\"?>", "<plist><array/></plist>"})}},
                    {{"when", {"list_user"}}, {"steps", lines({"com.a.plain, \"1.0\", \"Plain\""})}}}}});
    world.select(" 00008030-00000000000000AA ");
    auto apps = world.await(list_device_apps(world.services()));
    ASSERT_TRUE(apps.ok()) << apps.error_text();
    ASSERT_EQ(apps->size(), 1u);
    // The order and the full arguments count: one help question, then two lists, both with the
    // trimmed UDID. Dropping it from the fallback would list the apps of whichever iPhone answers.
    EXPECT_EQ(world.calls_of("ideviceinstaller"),
              (CallArgs{{"-h"},
                    {"-u", "00008030-00000000000000AA", "-l", "-o", "list_user", "-o", "xml"},
                    {"-u", "00008030-00000000000000AA", "-l", "-o", "list_user"}}));
}

TEST(InstallerDialect, AskedOncePerTool)
{
    DeviceWorld world;
    world.install({"ideviceinstaller"});
    world.script({{"ideviceinstaller", {help_rule_1_1_1, {{"when", {"-l"}}, {"exit", 0}}}}});
    // Points at the fake itself, since installer_dialect takes a tool's path and does no lookup of
    // its own here.
    std::string path = (world.root() / "tools" / "ideviceinstaller").string();
    EXPECT_EQ(world.await(installer_dialect(world.services(), path)), InstallerDialect::Options);
    EXPECT_EQ(world.await(installer_dialect(world.services(), path)), InstallerDialect::Options);
    // A single help run for two questions: the second answer comes from memory, and the scripted
    // -l rule stays unused.
    EXPECT_EQ(world.calls_of("ideviceinstaller"), (CallArgs{{"-h"}}));
}

}  // namespace
}  // namespace dravin
