// dravin-fake-tool: a scripted stand-in for the App Store client and the device tools.
// Installed (as a link) under a tool's name in a test tools folder, it reads what to do
// from fake_tools.json in that folder, keyed by the name it was started under:
//
//   {"ipatool": [{"when": ["auth", "info"], "times": 1, "steps": [...], "exit": 0}, ...],
//    "ipatool_version": "2.2.0"}
//
// The first rule whose "when" texts all occur in the arguments, and whose "times" are not
// used up, runs; starts that overlap choose one after another, so "times" counts exactly. Steps: {"out": t} / {"err": t} print t and a line feed, {"out_raw": t} /
// {"err_raw": t} print t as it is (a progress bar redrawn with CR), {"sleep_ms": n},
// {"flood_bytes": n} (n bytes "a" with no line end), {"write_file": p, "content": t},
// {"mkdir": p}, {"write_pid": p} (the fake's process id), {"write_ipa": p, "app": a,
// "info": {...}, "format": "xml"|"binary", "comment": t, "licensed": false (no .sinf)},
// {"remove": p}, {"exit": n}.
//
// Started as "ipatool" it is the stock client (fake_stock_client.h) of the release
// "ipatool_version" (default_release there when absent): "--version" prints "ipatool version
// X" unless a rule for "--version" says otherwise; before any rule it refuses what the
// client's parser refuses (purchase -i always; list-versions before 2.2.0 and download -i
// before 2.1.5); then it settles its folder (2.7.0 moves ~/.ipatool under $XDG_STATE_HOME or $XDG_DATA_HOME), and
// these steps speak as the client does, in JSON lines with "--format json", else in coloured
// text lines with errors on standard error: {"report": {fields}} (one info event), {"fail": t}
// (one error event, exit 1), {"sign_in": {"email": e, "name": n}} (stores the account in the
// keyring, writes the cookie jar, reports email and name; with "pause_ms": p it pauses p ms
// halfway through the account file and again before the cookie jar; before 2.3.1 Apple no
// longer answers it), {"auth_info": true} (the account's email and name, or the keyring's
// failure), {"needs_account": true} (ends with the keyring's failure when there is no
// readable account), {"relogin": {"pause_ms": p}} (the store call's own sign-in with the
// stored password: the account read, then written again by truncate and write, paused p ms
// halfway), {"revoke": true} (removes the keyring entry), {"download_ipa": {"version": v,
// "info": {...}, "app": a, "pause_ms": p}} (named "<id>_<version>.ipa" with -i,
// "<bundle>_<id>_<version>.ipa" with -b, "id" giving the App Store id then; the progress bar
// without --non-interactive; from 2.3.0 written into "<name>.tmp", resumed by appending when
// that exists, pausing p ms halfway, then the .ipa itself, then the licence added through a
// second "<name>.tmp"; reports "output" and "purchased").
// The keyring is the Secret Service (a file under secret-service/ in the tools folder) when a
// D-Bus session bus answers, else the token file "account" in its folder sealed with the
// keychain passphrase.
//
// Started as "ideviceinstaller", {"copy_fails": "open"|"write"|"short", "bundle": b} fails the
// copy of the IPA to the iPhone as the release in "ideviceinstaller_version" does
// (fake_device_installer.h): "1.1.1" (Debian 12, when absent) exits 0, "1.2.0" exits 1;
// {"refuses": {"error": name, "code": c, "description": d, "at": step}, "bundle": b} plays
// the iPhone refusing the copied app after the install step `at` (VerifyingApplication when
// absent): 1.1.1 exits 0, 1.2.0 exits 128.
// Started as any device tool, {"lockdown": "passcode"|"pending"|"denied"|"hostid"|"ssl"|"unknown",
// "udid": u} fails as that tool (and ideviceinstaller release) does for an iPhone that is locked,
// waits for its trust answer or no longer accepts this computer's pairing
// (fake_device_lockdown.h); u names the device where no "-u" was given.
//
// Texts may hold {home}, {dir}, {arg:-o} (the value after -o) and {env:NAME}. Every start is
// appended to fake_tools.log (0600) as one JSON line with the program, arguments, rule,
// working folder, PATH, HOME and, for the client, the keyring it chose, whether a session
// bus answered, its folder and the two XDG variables it was given; when a scripted run ends, its start and end times (microseconds since the
// epoch) go to fake_tools.times as one JSON line.

#include "fakes/fake_device_installer.h"
#include "fakes/fake_device_lockdown.h"
#include "fakes/fake_stock_client.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace stock = dravin::testing::stock_client;
using stock::ClientRun;

struct Invocation {
    std::string program;
    fs::path folder;
    std::vector<std::string> args;
    std::string installer_release;  // ideviceinstaller's release
};

std::string env_or_empty(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string expand(std::string text, const Invocation& call)
{
    auto replace_all = [&](const std::string& from, const std::string& to) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    replace_all("{home}", env_or_empty("HOME"));
    replace_all("{dir}", call.folder.string());
    for (std::size_t i = 0; i + 1 < call.args.size(); ++i)
        replace_all("{arg:" + call.args[i] + "}", call.args[i + 1]);
    for (auto at = text.find("{env:"); at != std::string::npos; at = text.find("{env:")) {
        auto end = text.find('}', at);
        if (end == std::string::npos)
            break;
        text.replace(at, end - at + 1, env_or_empty(text.substr(at + 5, end - at - 5).c_str()));
    }
    return text;
}

std::vector<json> earlier_calls(const fs::path& log)
{
    std::vector<json> calls;
    std::ifstream file(log);
    std::string line;
    while (std::getline(file, line)) {
        auto value = json::parse(line, nullptr, false);
        if (!value.is_discarded())
            calls.push_back(std::move(value));
    }
    return calls;
}

// The log is read only for a rule with "times", and then once: it grows with every start.
struct EarlierCalls {
    const fs::path& log;
    std::optional<std::vector<json>> read;
    const std::vector<json>& get()
    {
        if (!read)
            read = earlier_calls(log);
        return *read;
    }
};

bool rule_applies(const json& rule, std::size_t index, const Invocation& call, EarlierCalls& calls)
{
    for (const auto& wanted : rule.value("when", json::array())) {
        bool found = false;
        for (const auto& arg : call.args)
            found = found || arg == wanted.get<std::string>();
        if (!found)
            return false;
    }
    if (!rule.contains("times"))
        return true;
    std::size_t used = 0;
    for (const auto& earlier : calls.get())
        used += earlier.value("program", "") == call.program && earlier.value("rule", -1) == static_cast<int>(index);
    return used < rule["times"].get<std::size_t>();
}

void append_log(const fs::path& log, const Invocation& call, int rule, const ClientRun& client)
{
    json entry = {{"program", call.program}, {"args", call.args}, {"rule", rule},
                  {"cwd", fs::current_path().string()}, {"path", env_or_empty("PATH")},
                  {"home", env_or_empty("HOME")}};
    if (call.program == "ipatool") {
        entry["keyring"] = client.keyring();
        entry["session_bus"] = client.session_bus;
        entry["folder"] = client.client_folder().string();
        entry["xdg_state_home"] = env_or_empty("XDG_STATE_HOME");
        entry["xdg_data_home"] = env_or_empty("XDG_DATA_HOME");
    }
    std::string line = entry.dump() + "\n";
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

void print(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        auto written = ::write(fd, text.data() + done, text.size() - done);
        if (written <= 0) {
            if (written < 0 && errno == EINTR)
                continue;
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

// The IPA writer beside the real program (the fake is started through links); answers its
// exit code. Its errors go straight to our standard error.
int run_ipa_writer(const std::vector<std::string>& args)
{
    std::error_code error;
    auto self = fs::canonical("/proc/self/exe", error);
    if (error) {
        print(2, "fake tool: cannot find itself\n");
        return 1;
    }
    std::string writer = (self.parent_path() / "dravin-fake-ipa-writer").string();
    std::vector<std::string> texts{writer};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, writer.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        print(2, "fake tool: cannot start " + writer + "\n");
        return 1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

json expanded_fields(const json& fields, const Invocation& call)
{
    json out = json::object();
    for (const auto& [name, value] : fields.items())
        out[name] = value.is_string() ? json(expand(value.get<std::string>(), call)) : value;
    return out;
}

std::string read_file_bytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

void append_bytes(const fs::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::app).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The progress bar's frames as the client draws them: a carriage return first, the percent
// padded to three places, a blank last; cleared when done.
void draw_progress(const ClientRun& client)
{
    if (client.non_interactive)
        return;
    for (int percent : {0, 45, 100}) {
        std::string bar;
        for (int cell = 0; cell < 10; ++cell)
            bar += cell < percent / 10 ? "\u2588" : " ";
        char figure[8];
        std::snprintf(figure, sizeof figure, "%3d%%", percent);
        print(1, std::string("\rdownloading ") + figure + " |" + bar + "| (" + std::to_string(percent) +
                     "/100 MB, 3.2 MB/s) ");
    }
    print(1, "\r" + std::string(60, ' ') + "\r");
}

// The stock client's IPA. Before 2.3.0 it is written licensed through "<name>.tmp" and
// renamed. From 2.3.0 the download goes into "<name>.tmp", appended to when one is there (a
// resumed download the client never checks), then the .ipa is written from it, and the
// licence is added last through a second "<name>.tmp" that replaces the .ipa.
std::optional<int> download_ipa(const json& asked, const Invocation& call, const ClientRun& client)
{
    // "--external-version-id" picks one of the versions the store holds; Apple refuses an id
    // it does not know, and the client passes its answer on.
    json spec = asked;
    if (auto id = stock::value_after(call.args, "--external-version-id"); id && !id->empty()) {
        auto chosen = stock::store_version(asked, *id);
        if (!chosen)
            return stock::fail(client, stock::unknown_version_text);
        spec = *chosen;
    }
    std::string version = spec.value("version", "1.0");
    std::string folder = stock::value_after(call.args, "-o").value_or(".");
    std::string name;
    if (auto id = stock::value_after(call.args, "-i"))
        name = *id + "_" + version + ".ipa";
    else
        name = stock::value_after(call.args, "-b").value_or("app") + "_" + spec.value("id", "0") + "_" + version + ".ipa";
    fs::path final_path = fs::path(folder) / name;
    fs::path partial = final_path.string() + ".tmp";
    auto write_ipa = [&](const fs::path& path, bool licensed) {
        std::vector<std::string> writer_args{path.string(), spec.value("app", "App"), spec.value("format", "xml"),
                                             spec.value("info", json::object()).dump()};
        if (!licensed)
            writer_args.insert(writer_args.begin(), "--unlicensed");
        return run_ipa_writer(writer_args) == 0;
    };
    draw_progress(client);
    std::error_code error;
    if (client.release.older_than(2, 3, 0)) {
        if (!write_ipa(partial, true))
            return 98;
        fs::rename(partial, final_path, error);
        if (error)
            return stock::fail(client, "failed to rename " + partial.string() + ": " + error.message());
        stock::log_event(client, "info", {{"output", final_path.string()}, {"success", true}});
        return std::nullopt;
    }
    // What the store sends, kept beside the fake so the downloads folder sees only the client's files.
    fs::path sent = call.folder / ("sent-" + std::to_string(::getpid()) + ".ipa");
    if (!write_ipa(sent, false))
        return 98;
    std::string body = read_file_bytes(sent);
    fs::remove(sent, error);
    bool resumed = fs::exists(partial, error) && fs::file_size(partial, error) > 0;
    append_bytes(partial, std::string_view(body).substr(0, body.size() / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(spec.value("pause_ms", 0)));
    append_bytes(partial, std::string_view(body).substr(body.size() / 2));
    if (resumed)
        return stock::fail(client, "failed to apply patches: failed to open zip reader: zip: not a valid zip file");
    fs::copy_file(partial, final_path, fs::copy_options::overwrite_existing, error);
    fs::remove(partial, error);
    if (!write_ipa(partial, true))
        return 98;
    fs::remove(final_path, error);
    fs::rename(partial, final_path, error);
    if (error)
        return stock::fail(client, "failed to remove original file: " + error.message());
    stock::log_event(client, "info", {{"output", final_path.string()}, {"purchased", false}, {"success", true}});
    return std::nullopt;
}

// The steps that speak as the stock client. Answers the exit code when the step ends the run.
std::optional<int> run_client_step(const json& step, const Invocation& call, const ClientRun& client)
{
    if (step.contains("report"))
        stock::log_event(client, "info", expanded_fields(step["report"], call));
    if (step.contains("fail"))
        return stock::fail(client, expand(step["fail"].get<std::string>(), call));
    if (step.contains("sign_in")) {
        // Apple moved its sign-in endpoint; only 2.3.1 and later follow it.
        if (client.release.older_than(2, 3, 1))
            return stock::fail(client, "something went wrong");
        json who = expanded_fields(step["sign_in"], call);
        stock::Account account{who.value("email", ""), who.value("name", "")};
        // "pause_ms": a slow writer, paused inside the account file and before the cookie jar.
        std::chrono::milliseconds pause(who.value("pause_ms", 0));
        if (auto refused = stock::store_account(client, account, pause))
            return stock::fail(client, "failed to save account in keychain: failed to set item: " + *refused);
        std::this_thread::sleep_for(pause);
        fs::path cookies = client.client_folder() / "cookies";
        std::ofstream(cookies, std::ios::binary)
            << json::array({{{"Name", "mz_at0"}, {"Value", "cookie-secret-" + account.email}, {"Domain", ".apple.com"}}})
                   .dump();
        fs::permissions(cookies, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        stock::log_event(client, "info", {{"email", account.email}, {"name", account.name}, {"success", true}});
    }
    if (step.contains("auth_info") || step.contains("needs_account")) {
        auto account = stock::read_account(client);
        if (auto* failure = std::get_if<std::string>(&account))
            return stock::fail(client, *failure);
        if (step.contains("auth_info")) {
            const auto& who = std::get<stock::Account>(account);
            stock::log_event(client, "info", {{"email", who.email}, {"name", who.name}, {"success", true}});
        }
    }
    if (step.contains("relogin")) {
        auto account = stock::read_account(client);
        if (auto* failure = std::get_if<std::string>(&account))
            return stock::fail(client, *failure);
        std::chrono::milliseconds pause(step["relogin"].value("pause_ms", 0));
        if (auto refused = stock::store_account(client, std::get<stock::Account>(account), pause))
            return stock::fail(client, "failed to save account in keychain: failed to set item: " + *refused);
    }
    if (step.contains("revoke")) {
        std::error_code error;
        if (!fs::remove(client.account_entry(), error))
            return stock::fail(client, "failed to remove account from keychain: failed to remove item: remove " +
                                           client.account_entry().string() + ": no such file or directory");
        stock::log_event(client, "info", {{"success", true}});
    }
    if (step.contains("download_ipa"))
        return download_ipa(step["download_ipa"], call, client);
    return std::nullopt;
}

// Answers the exit code when the step ends the run.
std::optional<int> run_step(const json& step, const Invocation& call, const ClientRun& client)
{
    auto text = [&](const char* key) { return expand(step[key].get<std::string>(), call); };
    if (step.contains("out"))
        print(1, text("out") + "\n");
    if (step.contains("err"))
        print(2, text("err") + "\n");
    if (step.contains("out_raw"))
        print(1, text("out_raw"));
    if (step.contains("err_raw"))
        print(2, text("err_raw"));
    if (step.contains("sleep_ms"))
        std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<int>()));
    if (step.contains("flood_bytes")) {
        std::string block(64 * 1024, 'a');
        for (auto left = step["flood_bytes"].get<std::size_t>(); left > 0;) {
            std::size_t now = std::min(left, block.size());
            print(1, block.substr(0, now));
            left -= now;
        }
    }
    if (step.contains("write_pid"))
        std::ofstream(text("write_pid")) << ::getpid();
    if (step.contains("mkdir"))
        fs::create_directories(text("mkdir"));
    if (step.contains("write_file")) {
        fs::path path = text("write_file");
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << expand(step.value("content", ""), call);
    }
    if (step.contains("write_ipa")) {
        std::vector<std::string> writer_args{text("write_ipa"), step.value("app", "App"), step.value("format", "xml"),
                                             step.value("info", json::object()).dump()};
        if (!step.value("licensed", true))
            writer_args.insert(writer_args.begin(), "--unlicensed");
        if (step.contains("comment"))
            writer_args.push_back(step["comment"].get<std::string>());
        if (run_ipa_writer(writer_args) != 0)
            return 98;
    }
    if (step.contains("remove")) {
        std::error_code ignored;
        fs::remove(text("remove"), ignored);
    }
    if (step.contains("copy_fails") && call.program == "ideviceinstaller")
        return dravin::testing::device_installer::fail_copy(step["copy_fails"].get<std::string>(), call.args,
                                                            step.value("bundle", "com.example.app"),
                                                            call.installer_release);
    if (step.contains("refuses") && call.program == "ideviceinstaller") {
        const json& refusal = step["refuses"];
        return dravin::testing::device_installer::refuse_install(
            call.args, step.value("bundle", "com.example.app"), refusal.value("error", "ApplicationVerificationFailed"),
            refusal.value("code", ""), refusal.value("description", ""), refusal.value("at", "VerifyingApplication"),
            call.installer_release);
    }
    if (step.contains("lockdown"))
        return dravin::testing::device_lockdown::refuse(call.program, step["lockdown"].get<std::string>(), call.args,
                                                        step.value("udid", "00008030-0000000000000000"),
                                                        call.installer_release);
    if (auto code = run_client_step(step, call, client))
        return code;
    if (step.contains("exit"))
        return step["exit"].get<int>();
    return std::nullopt;
}

std::int64_t now_microseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void append_times(const fs::path& folder, const Invocation& call, std::int64_t start)
{
    json entry = {{"program", call.program}, {"args", call.args}, {"start_us", start}, {"end_us", now_microseconds()}};
    std::string line = entry.dump() + "\n";
    int fd = ::open((folder / "fake_tools.times").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    std::int64_t started = now_microseconds();
    Invocation call;
    fs::path self(argv[0]);
    call.program = self.filename().string();
    call.folder = self.parent_path();
    for (int i = 1; i < argc; ++i)
        call.args.emplace_back(argv[i]);

    fs::path log = call.folder / "fake_tools.log";
    // Held from reading the log to appending this start to it: two starts that overlap would
    // otherwise both see a "times" rule unused.
    int choice_lock = ::open((call.folder / "fake_tools.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (choice_lock >= 0)
        while (::flock(choice_lock, LOCK_EX) < 0 && errno == EINTR) {
        }
    std::ifstream script_file(call.folder / "fake_tools.json");
    json script = json::parse(script_file, nullptr, false);
    EarlierCalls calls{log, std::nullopt};
    call.installer_release = script.is_object() ? script.value("ideviceinstaller_version", "1.1.1") : "1.1.1";

    int chosen = -1;
    if (script.is_object() && script.contains(call.program)) {
        const auto& rules = script[call.program];
        for (std::size_t index = 0; index < rules.size(); ++index) {
            if (rule_applies(rules[index], index, call, calls)) {
                chosen = static_cast<int>(index);
                break;
            }
        }
    }
    std::string release = script.is_object() ? script.value("ipatool_version", stock::default_release)
                                             : std::string(stock::default_release);
    ClientRun client = ClientRun::of(call.args, call.folder, release);
    if (call.program == "ipatool") {
        // The version is printed before any other flag is looked at; a rule for it plays a
        // client that answers otherwise (nothing, garbage, or not at all).
        bool version_rule = chosen >= 0 && stock::has_arg(script["ipatool"][static_cast<std::size_t>(chosen)]
                                                              .value("when", json::array())
                                                              .get<std::vector<std::string>>(),
                                                          "--version");
        if (stock::has_arg(call.args, "--version") && !version_rule) {
            append_log(log, call, -3, client);
            print(1, "ipatool version " + release + "\n");
            return 0;
        }
        if (auto refused = stock::refuse_unknown(client)) {
            append_log(log, call, -2, client);
            return *refused;
        }
        client.folder = stock::settle_client_folder(client.release);
    }
    append_log(log, call, chosen, client);
    if (choice_lock >= 0)
        ::close(choice_lock);
    if (chosen < 0) {
        print(2, "fake tool: no script for " + call.program + "\n");
        return 99;
    }
    const auto& rule = script[call.program][static_cast<std::size_t>(chosen)];
    for (const auto& step : rule.value("steps", json::array())) {
        if (auto code = run_step(step, call, client)) {
            append_times(call.folder, call, started);
            return *code;
        }
    }
    append_times(call.folder, call, started);
    return rule.value("exit", 0);
}
