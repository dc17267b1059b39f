#include "main/gui/test_hooks.h"

#include "platform/web_view.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace dravin {
namespace {

// Runs in the page. The inline script would report "probe:inline-ran"; under the page's
// policy it is refused and a policy violation is reported instead.
constexpr const char* probe_script = R"js((() => {
  const bridge = window.webkit.messageHandlers.dravin;
  const post = (cmd) => bridge.postMessage({ id: 0, cmd, args: {} });
  document.addEventListener('securitypolicyviolation', (event) => post('probe:violation:' + event.violatedDirective));
  const inline = document.createElement('script');
  inline.textContent = "window.webkit.messageHandlers.dravin.postMessage({ id: 0, cmd: 'probe:inline-ran', args: {} })";
  document.head.appendChild(inline);
  // What the page's promise receives, reported back as the command's name.
  bridge.postMessage({ id: 0, cmd: 'get_app_version_info', args: {} })
    .then((reply) => post('probe:version:' + (reply && reply.ok ? reply.value.version : 'refused')));
  bridge.postMessage('not an envelope').then((reply) => post('probe:malformed:' + (reply && reply.ok === false)));
  setTimeout(() => {
    post(typeof window.__dravinDispatch === 'function' ? 'probe:bundle-ran' : 'probe:bundle-missing');
    post('probe:done');
    setTimeout(() => post('plugin:window|close'), 500);
  }, 500);
})();)js";

}  // namespace

struct TestHooks::TraceFile {
    std::mutex lock;
    std::ofstream out;
};

TestHooks TestHooks::from_environment()
{
    TestHooks hooks;
    if (const char* path = std::getenv("DRAVIN_TEST_TRACE"); path && *path) {
        hooks.trace_file_ = std::make_shared<TraceFile>();
        hooks.trace_file_->out.open(path, std::ios::app);
    }
    const char* probe = std::getenv("DRAVIN_TEST_PROBE");
    hooks.probe_ = probe && std::string_view(probe) == "1";
    if (const char* url = std::getenv("DRAVIN_TEST_SERVICE_URL");
        url && std::string_view(url).rfind("https://127.0.0.1:", 0) == 0)
        hooks.service_url_ = url;
    return hooks;
}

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
        file->out << now.count() << ' ' << line << '\n';
        file->out.flush();
    };
}

void TestHooks::on_page_call(WebView& view)
{
    if (!probe_ || probed_)
        return;
    probed_ = true;
    view.evaluate_script(probe_script);
}

}  // namespace dravin
