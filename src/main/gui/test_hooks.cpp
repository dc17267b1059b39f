/*
 * Reads test switches from environment variables and turns them into a trace writer, a page probe
 * and a service address. Trace lines pass through a redactor that remembers calls of the withheld
 * commands by id and replaces their later replies, so a call line has to reach it before its
 * reply. The closures handed out share one file object, whose lock covers both the redactor's
 * memory and the write. The probe is a script injected on a page call, and its results come back
 * as further page calls.
 */
#include "main/gui/test_hooks.h"

#include "platform/web_view.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace dravin {
namespace {

// Runs in the page. The inline script would report "probe:inline-ran"; under the page's
// policy it and the frame are refused, and a policy violation is reported for each instead.
constexpr const char* probe_script = R"js((() => {
  const bridge = window.webkit.messageHandlers.dravin;
  const post = (cmd) => bridge.postMessage({ id: 0, cmd, args: {} });
  document.addEventListener('securitypolicyviolation', (event) => post('probe:violation:' + event.violatedDirective));
  const inline = document.createElement('script');
  inline.textContent = "window.webkit.messageHandlers.dravin.postMessage({ id: 0, cmd: 'probe:inline-ran', args: {} })";
  document.head.appendChild(inline);
  // A frame, even of the page itself, is refused too: the bridge cannot tell frames apart.
  const frame = document.createElement('iframe');
  frame.src = '/index.html';
  (document.body || document.documentElement).appendChild(frame);
  // What the page's promise receives, reported back as the command's name.
  bridge.postMessage({ id: 0, cmd: 'get_app_version_info', args: {} })
    .then((reply) => post('probe:version:' + (reply && reply.ok ? reply.value.version : 'refused')));
  bridge.postMessage('not an envelope').then((reply) => post('probe:malformed:' + (reply && reply.ok === false)));
  setTimeout(() => {
    post(typeof window.__dravinDispatch === 'function' ? 'probe:bundle-ran' : 'probe:bundle-missing');
    post('probe:done');
    setTimeout(() => bridge.postMessage({ id: 0, cmd: 'plugin:window|close', args: { label: 'main' } }), 500);
  }, 500);
})();)js";

// Runs in the page: a call that waits on the credential store, then the window's close.
constexpr const char* store_probe_script = R"js((() => {
  const bridge = window.webkit.messageHandlers.dravin;
  bridge.postMessage({ id: 'store', cmd: 'get_ipatool_random_passphrase', args: {} });
  setTimeout(() => bridge.postMessage({ id: 0, cmd: 'plugin:window|close', args: { label: 'main' } }), 1000);
})();)js";

// Answers that can hold the keychain passphrase, its key or the sign-in input.
constexpr std::array<std::string_view, 4> withheld_commands = {
    "get_settings",
    "get_ipatool_random_passphrase",
    "regenerate_ipatool_random_passphrase",
    "login_apple",
};

bool is_withheld(std::string_view command)
{
    for (auto name : withheld_commands) {
        if (command == name)
            return true;
    }
    return false;
}

}  // namespace

// "call 3 get_settings" passes through unchanged but counts one call under "3"; "reply 3 {…}" then
// becomes "reply 3 (withheld)" and uses that count up. Lines of other kinds pass unchanged.
std::string TraceRedactor::redact(std::string_view line)
{
    // "call ID COMMAND": the command is the last word, the id (a JSON value) what is between.
    if (line.starts_with("call ")) {
        // In "call 3 get_settings" the last space is at 6, so the id is the one character from 5.
        // Splitting at the last space keeps an id that itself contains spaces whole.
        auto last_space = line.rfind(' ');
        if (last_space > 5 && is_withheld(line.substr(last_space + 1)))
            ++withheld_calls_[std::string(line.substr(5, last_space - 5))];
        return std::string(line);
    }
    // "reply ID ENVELOPE"
    if (line.starts_with("reply ")) {
        for (auto found = withheld_calls_.begin(); found != withheld_calls_.end(); ++found) {
            std::string_view rest = line.substr(6);
            // The space after the id must match too, or id 3 would also claim "reply 30 {…}". The
            // size test comes first to keep the index in range.
            if (!rest.starts_with(found->first) || rest.size() <= found->first.size() || rest[found->first.size()] != ' ')
                continue;
            std::string text = "reply " + found->first + " (withheld)";
            // A count, not a flag, because an id may be used again while its first call is
            // unanswered. The text is built before the erase, which destroys the key, and the
            // return keeps the loop from advancing an erased iterator.
            if (--found->second == 0)
                withheld_calls_.erase(found);
            return text;
        }
    }
    return std::string(line);
}

struct TestHooks::TraceFile {
    std::mutex lock;
    int fd = -1;
    TraceRedactor redactor;
    ~TraceFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

TestHooks TestHooks::from_environment()
{
    TestHooks hooks;
    if (const char* path = std::getenv("DRAVIN_TEST_TRACE"); path && *path) {
        hooks.trace_file_ = std::make_shared<TraceFile>();
        // A failed open leaves fd at -1: the trace closure still exists and redacts, but its write
        // loop is skipped.
        hooks.trace_file_->fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    const std::string_view probe = std::getenv("DRAVIN_TEST_PROBE") ? std::getenv("DRAVIN_TEST_PROBE") : "";
    hooks.probe_ = probe == "1" ? Probe::Policy : probe == "store" ? Probe::Store : Probe::None;
    if (const char* url = std::getenv("DRAVIN_TEST_SERVICE_URL");
        url && std::string_view(url).rfind("https://127.0.0.1:", 0) == 0)
        hooks.service_url_ = url;
    return hooks;
}

// Without a trace file the result is an empty std::function, so a caller has to test it before
// calling it. Otherwise the closure shares ownership of the file and may outlive this object.
std::function<void(std::string_view)> TestHooks::trace() const
{
    if (!trace_file_)
        return {};
    return [file = trace_file_](std::string_view line) {
        std::lock_guard guard(file->lock);
        // Wall-clock microseconds since the epoch first, so the benchmark can set them against
        // the moment it started the process.
        auto now = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        std::string text = std::to_string(now.count()) + ' ' + file->redactor.redact(line) + '\n';
        std::string_view left = text;
        // write may take only part of the line, so the rest is retried, as is a call interrupted
        // by a signal. Another error drops what is left of the line without a report.
        while (file->fd >= 0 && !left.empty()) {
            auto written = ::write(file->fd, left.data(), left.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                break;
            left.remove_prefix(static_cast<std::size_t>(written));
        }
    };
}

void TestHooks::on_page_call(WebView& view)
{
    if (probe_ == Probe::None || probed_)
        return;
    // Set before the script goes in, since the probe's own messages are page calls too and must
    // not start it again.
    probed_ = true;
    view.evaluate_script(probe_ == Probe::Store ? store_probe_script : probe_script);
}

}  // namespace dravin
