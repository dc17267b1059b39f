#pragma once
// The page on WebKitGTK: the embedded files served from dravin://localhost/ under the
// content security policy, one script-message handler "dravin" whose promise gets the
// bridge's envelope, scripts evaluated in order from any thread, and no navigation away
// from the program's own content (web links open in the system browser). When the page's web
// process ends under it (a crash, the memory limit), the page is loaded again in a new one,
// unless that keeps happening; then the window is told to show a message instead.

#include "platform/linux/gui/web_process_restarts.h"
#include "platform/web_view.h"
#include "runtime/main_thread.h"
#include "webui/app_config.h"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace dravin {

class WebKitPageView final : public WebView {
public:
    // Test hook: one line per served file and per end of the web process.
    using Trace = std::function<void(std::string_view line)>;
    // Test builds only: prepares the web context for a WebDriver session before the view is
    // made; the view is then made as one that automation controls.
    using Automation = std::function<void(WebKitWebContext* context, WebKitPageView& page)>;

    WebKitPageView(const AppContext& context, MainThread& main_thread, Trace trace = {}, Automation automation = {});
    ~WebKitPageView() override;
    WebKitPageView(const WebKitPageView&) = delete;
    WebKitPageView& operator=(const WebKitPageView&) = delete;

    GtkWidget* widget() const { return GTK_WIDGET(view_); }
    WebKitWebView* web_view() const { return view_; }
    // Opens the window's page ("index.html").
    void load_page(const std::string& page);
    // Called, once, when the web process has ended too often to load the page again; the text
    // names the reason for the user.
    void set_on_give_up(std::function<void(const std::string& message)> on_give_up)
    {
        on_give_up_ = std::move(on_give_up);
    }
    // The program is quitting: a web process that ends now is not replaced.
    void stop_reloading() { quitting_ = true; }

    void set_message_handler(PageMessageHandler handler) override { handler_ = std::move(handler); }
    void evaluate_script(std::string script) override;

private:
    // Shared with posted work, which may outlive this object; used on the main thread only.
    struct Alive {
        WebKitWebView* view = nullptr;  // null once the widget is destroyed
        unsigned page_generation = 0;   // grows with every end of the web process
        bool page_shown = true;         // false once the window shows a message instead
        // The replies of the page's calls that wait for their answer, each held by one reference.
        std::map<std::uint64_t, WebKitScriptMessageReply*> replies;
        std::uint64_t next_reply_id = 0;
    };
    // Held by a call's answer sender: a sender let go unanswered releases its reply, and
    // WebKit then answers the page's promise with undefined.
    struct UnansweredReply {
        UnansweredReply(std::shared_ptr<Alive> alive, std::uint64_t id, MainThread& main_thread)
            : alive(std::move(alive)), id(id), main_thread(main_thread)
        {
        }
        UnansweredReply(const UnansweredReply&) = delete;
        UnansweredReply& operator=(const UnansweredReply&) = delete;
        ~UnansweredReply();

        std::shared_ptr<Alive> alive;
        std::uint64_t id;
        MainThread& main_thread;
    };

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_view_destroyed(GtkWidget*, gpointer alive);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    std::string reload_uri() const;
    std::string document_origin() const;

    const AppContext& context_;
    MainThread& main_thread_;
    Trace trace_;
    WebKitWebContext* web_context_ = nullptr;
    WebKitUserContentManager* content_manager_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::shared_ptr<Alive> alive_;
    PageMessageHandler handler_;
    std::string page_;
    bool page_committed_ = false;  // a page has been shown since the window opened
    bool quitting_ = false;
    WebProcessRestarts restarts_;
    std::function<void(const std::string&)> on_give_up_;
};

// The query that tells the page it was loaded again after its web process ended.
inline constexpr std::string_view restarted_page_query = "restarted=1";

// "scheme://host[:port]" of an address; empty when it has none.
std::string uri_origin(const char* uri);

}  // namespace dravin
