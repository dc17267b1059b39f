#pragma once
// The part of dravin-fake-tool that behaves as the stock App Store client (ipatool 2.x) does,
// whatever the script says: where it keeps its account (the desktop's Secret Service when a
// D-Bus session bus answers, else its file keyring $HOME/.ipatool/account, an encrypted token
// that opens only with the keychain passphrase), how it prints (JSON lines with
// "--format json", else zerolog's text lines with colour codes, errors on standard error),
// and which flags and commands it refuses (purchase has no -i; list-versions and download
// --external-version-id need 2.2.0, download -i 2.1.5). The release it plays ("ipatool_version" of the script) decides what
// changed between releases: no sign-in before 2.3.1 (Apple moved its endpoint), the resumed
// ".tmp" of a download from 2.3.0, and from 2.7.0 the folder under $XDG_STATE_HOME or
// $XDG_DATA_HOME, where the first such run moves ~/.ipatool.

#include "fakes/fake_keyring_token.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <variant>
#include <vector>

namespace dravin::testing::stock_client {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

inline bool socket_answers(const std::string& path, bool abstract)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) {
        ::close(fd);
        return false;
    }
    path.copy(address.sun_path + offset, path.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    ::close(fd);
    return connected;
}

// As the client's D-Bus library looks for the session bus: the address variable (each of its
// ";"-separated addresses), else the desktop's $XDG_RUNTIME_DIR/bus.
inline bool session_bus_answers()
{
    std::string addresses = variable("DBUS_SESSION_BUS_ADDRESS");
    if (addresses.empty()) {
        std::string runtime = variable("XDG_RUNTIME_DIR");
        return !runtime.empty() && socket_answers(runtime + "/bus", false);
    }
    std::size_t start = 0;
    while (start <= addresses.size()) {
        auto end = addresses.find(';', start);
        std::string address = addresses.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (address.starts_with("unix:")) {
            std::string rest = address.substr(5);
            for (std::size_t at = 0; at <= rest.size();) {
                auto comma = rest.find(',', at);
                std::string pair = rest.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                if (pair.starts_with("path=") && socket_answers(pair.substr(5), false))
                    return true;
                if (pair.starts_with("abstract=") && socket_answers(pair.substr(9), true))
                    return true;
                if (comma == std::string::npos)
                    break;
                at = comma + 1;
            }
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

inline bool has_arg(const std::vector<std::string>& args, std::string_view wanted)
{
    for (const auto& arg : args) {
        if (arg == wanted)
            return true;
    }
    return false;
}

inline std::optional<std::string> value_after(const std::vector<std::string>& args, std::string_view flag)
{
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == flag)
            return args[i + 1];
    }
    return std::nullopt;
}

// The release a script plays unless it names one.
inline constexpr const char* default_release = "2.7.0";

// A release number such as 2.3.1; anything unreadable counts as 0.0.0.
struct Release {
    int major = 0, minor = 0, patch = 0;
    static Release of(const std::string& text)
    {
        Release release;
        std::sscanf(text.c_str(), "%d.%d.%d", &release.major, &release.minor, &release.patch);
        return release;
    }
    bool older_than(int a, int b, int c) const { return std::tie(major, minor, patch) < std::tie(a, b, c); }
};

// The folder of 2.7.0: $XDG_STATE_HOME/ipatool, else $XDG_DATA_HOME/ipatool, for an absolute
// value; none otherwise (and for older releases).
inline std::optional<fs::path> xdg_client_folder(const Release& release)
{
    if (release.older_than(2, 7, 0))
        return std::nullopt;
    for (const char* name : {"XDG_STATE_HOME", "XDG_DATA_HOME"}) {
        std::string value = variable(name);
        if (!value.empty() && value.front() == '/')
            return fs::path(value) / "ipatool";
    }
    return std::nullopt;
}

// Where the client keeps its files this run. 2.7.0 moves an existing ~/.ipatool to its XDG
// folder by one rename, unless something is there already: then it keeps ~/.ipatool.
inline fs::path settle_client_folder(const Release& release)
{
    fs::path legacy = fs::path(variable("HOME")) / ".ipatool";
    auto xdg = xdg_client_folder(release);
    if (!xdg)
        return legacy;
    std::error_code error;
    bool legacy_there = fs::exists(fs::symlink_status(legacy, error));
    bool xdg_there = fs::exists(fs::symlink_status(*xdg, error));
    if (!legacy_there)
        return *xdg;
    if (xdg_there)
        return legacy;
    fs::create_directories(xdg->parent_path(), error);
    fs::rename(legacy, *xdg, error);
    return error ? legacy : *xdg;
}

// One start of the client: what its flags and its surroundings make of it.
struct ClientRun {
    std::vector<std::string> args;
    fs::path tools_folder;
    Release release;
    bool json_format = false;
    bool non_interactive = false;
    std::optional<std::string> passphrase;
    bool session_bus = false;
    fs::path folder;  // settled by settle_client_folder once the parser accepted the command

    static ClientRun of(const std::vector<std::string>& args, const fs::path& tools_folder, const std::string& release)
    {
        ClientRun run;
        run.args = args;
        run.tools_folder = tools_folder;
        run.release = Release::of(release);
        run.json_format = value_after(args, "--format") == "json" || has_arg(args, "--format=json");
        run.non_interactive = has_arg(args, "--non-interactive");
        run.passphrase = value_after(args, "--keychain-passphrase");
        if (run.passphrase && run.passphrase->empty())
            run.passphrase.reset();
        run.session_bus = session_bus_answers();
        run.folder = fs::path(variable("HOME")) / ".ipatool";
        return run;
    }

    std::string keyring() const { return session_bus ? "secret-service" : "file"; }
    const fs::path& client_folder() const { return folder; }
    // The desktop's keyring, standing in beside the tools: nothing of it is in the client's folder.
    fs::path account_entry() const
    {
        return session_bus ? tools_folder / "secret-service" / "ipatool-auth.service" / "account"
                           : client_folder() / "account";
    }
};

inline void write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        auto written = ::write(fd, text.data() + done, text.size() - done);
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

inline std::string colour(const std::string& text, int code)
{
    return "\x1b[" + std::to_string(code) + "m" + text + "\x1b[0m";
}

inline bool needs_quote(const std::string& value)
{
    for (unsigned char c : value) {
        if (c < 0x20 || c > 0x7e || c == ' ' || c == '\\' || c == '"')
            return true;
    }
    return false;
}

inline std::string quote_text(const std::string& value)
{
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

inline std::string clock_text()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d%s", hour, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
    return text;
}

// One log event as zerolog prints it: a JSON object per line, or a text line with the time,
// the level, the "message" if any and the other fields in name order ("error" first),
// coloured even into a pipe.
inline void log_event(const ClientRun& run, const std::string& level, const json& fields)
{
    bool is_error = level == "error";
    if (run.json_format) {
        json line = {{"level", level}};
        for (const auto& [name, value] : fields.items())
            line[name] = value;
        line["time"] = "2026-01-01T15:04:05Z";
        write_all(1, line.dump() + "\n");
        return;
    }
    std::string text = colour(clock_text(), 90) + " ";
    if (is_error)
        text += colour(colour("ERR", 31), 1);
    else if (level == "debug")
        text += colour("DBG", 33);
    else if (level == "warn")
        text += colour("WRN", 31);
    else
        text += colour("INF", 32);
    // zerolog prints the message right after the level, then the fields.
    if (fields.contains("message"))
        text += " " + fields["message"].get<std::string>();
    std::vector<std::string> names;
    for (const auto& [name, value] : fields.items()) {
        if (name != "message")
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        if ((a == "error") != (b == "error"))
            return a == "error";
        return a < b;
    });
    for (const auto& name : names) {
        const json& value = fields[name];
        std::string shown = value.is_string() ? value.get<std::string>() : value.dump();
        if (value.is_string() && needs_quote(shown))
            shown = quote_text(shown);
        if (name == "error")
            shown = colour(shown, 31);
        text += " " + colour(name + "=", 36) + shown;
    }
    write_all(is_error ? 2 : 1, text + "\n");
}

// Ends the run as the client does on an error: one error event, exit code 1.
inline int fail(const ClientRun& run, const std::string& error)
{
    log_event(run, "error", {{"error", error}, {"success", false}});
    return 1;
}

// The refusals of the client's command parser, before any script rule: answers the exit code
// when the arguments are refused.
inline std::optional<int> refuse_unknown(const ClientRun& run)
{
    // The parser's own errors are printed before the format flag is read: always text.
    ClientRun text = run;
    text.json_format = false;
    if (has_arg(run.args, "list-versions") && run.release.older_than(2, 2, 0))
        return fail(text, "unknown command \"list-versions\" for \"ipatool\"");
    bool by_id = has_arg(run.args, "-i");
    if (by_id && has_arg(run.args, "purchase"))
        return fail(text, "unknown shorthand flag: 'i' in -i");
    if (by_id && has_arg(run.args, "download") && run.release.older_than(2, 1, 5))
        return fail(text, "unknown shorthand flag: 'i' in -i");
    if (has_arg(run.args, "--external-version-id") && run.release.older_than(2, 2, 0))
        return fail(text, "unknown flag: --external-version-id");
    return std::nullopt;
}

// The store's answer to a download of a version it does not hold, as the client passes it on.
inline constexpr const char* unknown_version_text = "received error: An unknown error has occurred";

// Of a scripted download (the latest version, with its "versions" beside it), the version
// whose external id is `id`, with the latest's other members; none when the store has none.
inline std::optional<json> store_version(const json& download, const std::string& id)
{
    if (download.value("external_version_id", "") == id)
        return download;
    for (const auto& version : download.value("versions", json::array())) {
        if (version.value("external_version_id", "") != id)
            continue;
        json chosen = download;
        chosen.erase("versions");
        for (const auto& [key, value] : version.items())
            chosen[key] = value;
        return chosen;
    }
    return std::nullopt;
}

struct Account {
    std::string email;
    std::string name;
};

// The keyring entry read as the client reads it: the account, or the client's failure text.
inline std::variant<Account, std::string> read_account(const ClientRun& run)
{
    const std::string prefix = "failed to get account: failed to get item: ";
    std::ifstream file(run.account_entry(), std::ios::binary);
    if (!file)
        return prefix + "The specified item could not be found in the keyring";
    std::string stored((std::istreambuf_iterator<char>(file)), {});
    std::string plaintext = stored;
    if (!run.session_bus) {
        if (!run.passphrase) {
            if (run.non_interactive)
                return prefix + "keychain passphrase is required when not running in interactive mode; use the "
                                "\"--keychain-passphrase\" flag";
            return prefix + "failed to read password: inappropriate ioctl for device";
        }
        OpenedToken opened = open_fake_token(stored, *run.passphrase);
        // A token caught half written by another run's truncate and write reads the same way.
        if (opened.result == TokenOpening::NotAToken)
            return prefix + "jwt.DecodeBytes() expects token of 3 or 5 parts, but was given: " +
                   std::to_string(std::count(stored.begin(), stored.end(), '.') + 1) + " parts";
        if (opened.result == TokenOpening::WrongPassphrase)
            return prefix + "aes.KeyUnwrap(): integrity check failed.";
        plaintext = opened.plaintext;
    }
    json account = json::parse(plaintext, nullptr, false);
    if (!account.is_object())
        return prefix + "failed to unmarshal json: invalid character";
    return Account{account.value("email", ""), account.value("name", "")};
}

inline std::optional<std::string> store_account(const ClientRun& run, const Account& account,
                                                std::chrono::milliseconds pause = std::chrono::milliseconds(0))
{
    json plaintext = {{"email", account.email}, {"name", account.name}, {"storeFront", "143469-16,29"},
                      {"passwordToken", "token-of-" + account.email}};
    std::string stored = plaintext.dump();
    if (!run.session_bus) {
        if (!run.passphrase)
            return run.non_interactive ? "keychain passphrase is required when not running in interactive mode; use "
                                         "the \"--keychain-passphrase\" flag"
                                       : "failed to read password: inappropriate ioctl for device";
        stored = seal_fake_token(stored, *run.passphrase);
    }
    fs::create_directories(run.account_entry().parent_path());
    {
        // A plain truncate and write, as the client's keyring does: a reader meanwhile sees a
        // short token.
        std::ofstream file(run.account_entry(), std::ios::binary | std::ios::trunc);
        if (pause.count() > 0) {
            file << stored.substr(0, stored.size() / 2) << std::flush;
            std::this_thread::sleep_for(pause);
            file << stored.substr(stored.size() / 2);
        } else {
            file << stored;
        }
    }
    fs::permissions(run.account_entry(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    return std::nullopt;
}

}  // namespace dravin::testing::stock_client
