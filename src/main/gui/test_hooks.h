#pragma once
// Test-only hooks of the desktop executable, off unless their environment variable is set:
//   DRAVIN_TEST_TRACE=FILE  append one line per served file, page call and answer to FILE
//                           ("serve /index.html", "call 3 get_settings", "reply 3 {…}"), and
//                           the ends of the page's web process ("web process ended: crashed",
//                           "page given up", "answer dropped: its page is gone",
//                           "answer dropped: the window is closing");
//                           arguments are never written, nor the answers of commands that
//                           can carry a passphrase, a key or what the user typed to sign in.
//                           The file is created readable by the user only.
//   DRAVIN_TEST_PROBE=1     after the page's first call, check the page's policy from inside
//                           the page (an inline script must not run, the bundle must have run;
//                           reported as calls "probe:…"), then ask the window to close.
//   DRAVIN_TEST_PROBE=store after the page's first call, ask for the keychain passphrase (a
//                           call that waits on the credential store) and close the window a
//                           second later, while that call may still wait.
//   DRAVIN_TEST_SERVICE_URL=https://127.0.0.1:PORT/dravin
//                           the vendor service's base URL; only a loopback https address is
//                           taken, so tests never reach a real host.
// The GUI smoke test and the start-up benchmark use them.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dravin {

class WebView;

// Turns the bridge's trace lines into the lines written to the trace file: the answer to a
// call of a secret-bearing command is replaced by "reply ID (withheld)". Not thread-safe.
class TraceRedactor {
public:
    std::string redact(std::string_view line);

private:
    std::map<std::string, int, std::less<>> withheld_calls_;  // call id -> outstanding calls
};

class TestHooks {
public:
    static TestHooks from_environment();

    // Writes one trace line; does nothing without a trace file. Any thread.
    std::function<void(std::string_view)> trace() const;
    // Runs the probe once, on the first page call.
    void on_page_call(WebView& view);
    // The loopback service address a test set; none otherwise.
    const std::optional<std::string>& service_url() const { return service_url_; }

private:
    struct TraceFile;
    std::shared_ptr<TraceFile> trace_file_;
    enum class Probe { None, Policy, Store };
    Probe probe_ = Probe::None;
    bool probed_ = false;
    std::optional<std::string> service_url_;
};

}  // namespace dravin
