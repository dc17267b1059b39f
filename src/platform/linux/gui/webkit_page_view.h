#pragma once
// The page on WebKitGTK: the embedded files served from dravin://localhost/ under the
// content security policy, one script-message handler "dravin" whose promise gets the
// bridge's envelope, scripts evaluated in order from any thread, and no navigation away
// from the program's own content (web links open in the system browser).

#include "platform/web_view.h"
#include "runtime/main_thread.h"
#include "webui/app_config.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

namespace dravin {

class WebKitPageView final : public WebView {
public:
    // Test hook: one line per served file.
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

    void set_message_handler(PageMessageHandler handler) override { handler_ = std::move(handler); }
    void evaluate_script(std::string script) override;

private:
    struct Alive {
        WebKitWebView* view = nullptr;  // null once the widget is destroyed
    };

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_view_destroyed(GtkWidget*, gpointer alive);
    std::string document_origin() const;

    const AppContext& context_;
    MainThread& main_thread_;
    Trace trace_;
    WebKitWebContext* web_context_ = nullptr;
    WebKitUserContentManager* content_manager_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::shared_ptr<Alive> alive_;
    PageMessageHandler handler_;
};

// "scheme://host[:port]" of an address; empty when it has none.
std::string uri_origin(const char* uri);

}  // namespace dravin
