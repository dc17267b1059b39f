/*
 * Hosts the page in a WebKit view: it serves the page's files from embedded assets under the
 * program's own scheme, carries script messages to a handler and their answers back, and keeps
 * navigation on the program's own content. Messages arrive on the main thread, and answers and
 * scripts are posted back to it. That posted work shares a small state block with the view,
 * holding the live view pointer, the table of waiting replies and the page generation, so it can
 * find out that the view or the page has gone. When the web process ends, the generation moves on
 * and the restart counter decides between loading the page again and giving up.
 */
#include "platform/linux/gui/webkit_page_view.h"

#include "common/unicode_text.h"
#include "webui/web_file_server.h"

#include <libsoup/soup.h>

#include <cstdio>

namespace dravin {
namespace {

// Scripts post to window.webkit.messageHandlers under this name. The signal detail in the
// constructor spells it out again, so the two must change together.
constexpr const char* message_handler_name = "dravin";

// The context the answers' values are made in. WebKit makes the context of a script
// message's value on demand and lets it go once no message has come for a while: a reference
// kept to answer later makes our release the one that destroys a JavaScript VM that WebKit
// made, and WebKit reads freed memory of it afterwards. The reply copies the value out when
// it is given, so one context of our own serves every answer; it lives until the process
// ends, so no release of ours destroys a VM at all. Main thread only.
JSCContext* answer_context()
{
    static JSCContext* const context = jsc_context_new();
    return context;
}

bool is_own_address(std::string_view uri)
{
    constexpr std::string_view own = "dravin://localhost";
    return uri == own || (uri.starts_with(own) && (uri[own.size()] == '/' || uri[own.size()] == '?' ||
                                                  uri[own.size()] == '#'));
}

bool is_web_address(std::string_view uri)
{
    std::string lower = to_lower_ascii(uri.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

// How the web process ended, for standard error and for the user.
struct EndReason {
    // Completes the sentence "the page's web process ..." in the log lines, whereas the user text
    // is a whole sentence, shown only after giving up.
    const char* log;
    const char* user;
};

EndReason end_reason(WebKitWebProcessTerminationReason reason)
{
    switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return {"exceeded its memory limit", "Процесс страницы Dravin раз за разом превышает предел памяти."};
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return {"was ended", "Процесс страницы Dravin раз за разом завершается."};
    case WEBKIT_WEB_PROCESS_CRASHED:
    // A reason that a newer WebKit may add is reported as a crash.
    default:
        return {"crashed", "Процесс страницы Dravin раз за разом завершается со сбоем."};
    }
}

// Each refused request ends as "not found", with the text as its message. The request does not
// take the error over, so it is freed here.
void finish_with_error(WebKitURISchemeRequest* request, const char* text)
{
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace

std::string uri_origin(const char* uri)
{
    if (!uri)
        return {};
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    if (!parsed)
        return {};
    std::string origin;
    if (const char* host = g_uri_get_host(parsed); host && *host) {
        origin = std::string(g_uri_get_scheme(parsed)) + "://" + host;
        // GLib reports -1 when the address names no port.
        if (int port = g_uri_get_port(parsed); port > 0)
            origin += ":" + std::to_string(port);
    }
    g_uri_unref(parsed);
    return origin;
}

WebKitPageView::WebKitPageView(const AppContext& context, MainThread& main_thread, Trace trace,
                               Automation automation)
    : context_(context), main_thread_(main_thread), trace_(std::move(trace)), alive_(std::make_shared<Alive>())
{
    web_context_ = webkit_web_context_new();
    std::string scheme(app_scheme);
    // The scheme has to be known to the context before a view made from it loads its first page.
    webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &WebKitPageView::on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    // Secure makes WebKit treat the pages like https content; CORS-enabled lets cross-origin
    // requests to the scheme go through the usual header check.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    content_manager_ = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, message_handler_name,
                                                                          nullptr);
    g_signal_connect(content_manager_, "script-message-with-reply-received::dravin",
                     G_CALLBACK(&WebKitPageView::on_message), this);

    // The hook runs before the view exists, so it can prepare the context but must not use the
    // view of the object it is given.
    if (automation)
        automation(web_context_, *this);
    // The context, the content manager and the automation flag can only be set at construction,
    // hence g_object_new with properties.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                         "user-content-manager", content_manager_, "is-controlled-by-automation",
                                         automation ? TRUE : FALSE, nullptr));
    // Turns the floating reference into our own, so view_ stays a valid object even after its
    // window has destroyed the widget.
    g_object_ref_sink(view_);
    alive_->view = view_;
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitPageView::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitPageView::on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebKitPageView::on_web_process_terminated), this);
    // The shared flag outlives this object in posted work.
    auto* alive = new std::shared_ptr<Alive>(alive_);
    // The handler gets its own shared_ptr copy instead of this, so disconnecting by this in the
    // destructor leaves it connected, and it can still clear the pointer afterwards. The closure's
    // notifier frees the copy.
    g_signal_connect_data(
        view_, "destroy", G_CALLBACK(&WebKitPageView::on_view_destroyed), alive,
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Alive>*>(data); }, GConnectFlags(0));
}

// Runs once the last copy of a sender is dropped, on whatever thread that happens, so the table is
// touched in posted work only. If the reply was already answered, its id is no longer found and
// nothing is done.
WebKitPageView::UnansweredReply::~UnansweredReply()
{
    main_thread.post([alive = std::move(alive), id = id] {
        auto found = alive->replies.find(id);
        if (found == alive->replies.end())
            return;
        webkit_script_message_reply_unref(found->second);
        alive->replies.erase(found);
    });
}

WebKitPageView::~WebKitPageView()
{
    // Calls still unanswered get no answer now; posted answers find their reply gone.
    for (auto& [id, reply] : alive_->replies)
        webkit_script_message_reply_unref(reply);
    alive_->replies.clear();
    // Keeps a later message from reaching this object if the manager outlives it.
    g_signal_handlers_disconnect_by_data(content_manager_, this);
    if (alive_->view)
        g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
    g_object_unref(content_manager_);
    g_object_unref(web_context_);
}

void WebKitPageView::on_view_destroyed(GtkWidget*, gpointer alive)
{
    (*static_cast<std::shared_ptr<Alive>*>(alive))->view = nullptr;
}

void WebKitPageView::load_page(const std::string& page)
{
    // Remembered without query or fragment, because reload_uri builds the address anew from it.
    page_ = page;
    std::string uri = std::string(app_origin) + "/" + page;
    webkit_web_view_load_uri(view_, uri.c_str());
}

void WebKitPageView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self)
{
    // Committed means that the page's data has begun to arrive; a load that has merely started can
    // still fail without showing anything.
    if (event == WEBKIT_LOAD_COMMITTED)
        static_cast<WebKitPageView*>(self)->page_committed_ = true;
}

// The page again, on the route it showed, marked as loaded after an end of its web process.
// Before any page was shown the user saw nothing go, so it loads as at start.
std::string WebKitPageView::reload_uri() const
{
    std::string uri = std::string(app_origin) + "/" + page_;
    if (!page_committed_)
        return uri;
    // The query must stand before the fragment, or it would become part of it. Only the fragment
    // of the current address is carried over, so repeated restarts do not pile up marks:
    // "index.html?mark#/log" comes back in the same form.
    uri += '?';
    uri += restarted_page_query;
    const char* current = webkit_web_view_get_uri(view_);
    if (current && is_own_address(current)) {
        if (GUri* parsed = g_uri_parse(current, G_URI_FLAGS_ENCODED, nullptr)) {
            if (const char* fragment = g_uri_get_fragment(parsed); fragment && *fragment)
                uri += std::string("#") + fragment;
            g_uri_unref(parsed);
        }
    }
    return uri;
}

void WebKitPageView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                               gpointer self)
{
    auto* page = static_cast<WebKitPageView*>(self);
    // After the widget is destroyed there is nothing to load into, and the end is neither counted
    // nor logged.
    if (!page->alive_->view)
        return;
    // Answers still on their way belong to the page that is gone.
    ++page->alive_->page_generation;
    EndReason why = end_reason(reason);
    if (page->trace_)
        page->trace_(std::string("web process ended: ") + why.log);
    // An end during quitting is logged but not counted, and no page is loaded into a closing
    // program.
    if (page->quitting_) {
        std::fprintf(stderr, "Dravin: the page's web process %s while Dravin quits\n", why.log);
        return;
    }
    // Ends at 0 and 20 seconds each load the page again. A third at 50 seconds gives up, while a
    // third at 60 seconds still reloads, since the first has just left the span.
    if (page->restarts_.on_end(WebProcessRestarts::Clock::now()) == WebProcessRestarts::Verdict::Reload) {
        std::fprintf(stderr, "Dravin: the page's web process %s; loading the page again\n", why.log);
        std::string uri = page->reload_uri();
        webkit_web_view_load_uri(page->view_, uri.c_str());
        return;
    }
    std::fprintf(stderr,
                 "Dravin: the page's web process %s, %d times within %lld seconds; the page is not loaded again\n",
                 why.log, WebProcessRestarts::ends_to_give_up, static_cast<long long>(WebProcessRestarts::span.count()));
    // From now on evaluate_script drops its scripts, including those already queued.
    page->alive_->page_shown = false;
    if (page->trace_)
        page->trace_("page given up");
    if (page->on_give_up_)
        page->on_give_up_(std::string(why.user) + " Страница больше не загружается.\n"
                                                  "Перезапуск Dravin может помочь.");
}

void WebKitPageView::evaluate_script(std::string script)
{
    // The view is checked when the task runs, not when it is queued. The generation is not
    // compared, so a script queued before a reload runs in whatever page the view holds by then.
    // Results and script errors are not collected.
    main_thread_.post([alive = alive_, script = std::move(script)] {
        if (!alive->view || !alive->page_shown)
            return;
        webkit_web_view_evaluate_javascript(alive->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

// Reads through our own reference, so it needs no check of the shared view pointer. Before any
// load the address is null and the origin empty.
std::string WebKitPageView::document_origin() const { return uri_origin(webkit_web_view_get_uri(view_)); }

void WebKitPageView::on_scheme_request(WebKitURISchemeRequest* request, gpointer self)
{
    auto* page = static_cast<WebKitPageView*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    if (!parsed) {
        finish_with_error(request, "malformed address");
        return;
    }
    const char* host = g_uri_get_host(parsed);
    // Host names compare without regard to case, and any explicit port is refused.
    bool own_host = host && g_ascii_strcasecmp(host, "localhost") == 0 && g_uri_get_port(parsed) <= 0;
    // Copied because the path belongs to the parsed address, released on the next line. It is
    // still percent-encoded.
    std::string path = g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "";
    g_uri_unref(parsed);
    if (!own_host) {
        finish_with_error(request, "unknown host");
        return;
    }

    auto served = serve_embedded_file(page->context_.assets, &page->context_.config.csp, path);
    if (!served) {
        finish_with_error(request, served.error_text().c_str());
        return;
    }
    if (page->trace_)
        page->trace_("serve " + served->key);

    // The body moves to the heap and the bytes wrap it without a copy. WebKit may read the stream
    // after this handler returns, so the string is freed with the last reference to the bytes.
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    // Names the program's own origin as the one that may read the file in a CORS request.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(app_origin).c_str());
    if (served->content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop only our references; the request keeps what it still has to send.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean WebKitPageView::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self)
{
    auto* page = static_cast<WebKitPageView*>(self);
    // Indent 0 gives compact JSON. A value that JSON cannot express yields null, which is passed
    // on as an empty string.
    char* json = jsc_value_to_json(value, 0);
    PageMessage message{
        .json = json ? json : "",
        .origin = page->document_origin(),
        // WebKitGTK does not say which frame posted; the navigation policy keeps every frame
        // on the program's own content, so the main frame's origin speaks for all of them.
        .main_frame = true,
    };
    g_free(json);

    // The reply waits in the page's table until its answer comes; nothing of the message's
    // value is kept past this handler.
    const std::uint64_t reply_id = page->alive_->next_reply_id++;
    // The table owns this reference. The posted answer, the dropped sender or the destructor
    // releases it, whichever comes first, and each takes the entry out so that no other releases
    // it again.
    page->alive_->replies.emplace(reply_id, webkit_script_message_reply_ref(reply));
    auto unanswered = std::make_shared<UnansweredReply>(page->alive_, reply_id, page->main_thread_);
    // The sender may be called from any thread, and it holds copies of everything but the main
    // thread object, which must therefore outlive it. The generation is taken now: a message from
    // generation 4 answered after the process ended finds 5 and its answer is dropped.
    PageReplySender send = [unanswered, alive = page->alive_, reply_id, generation = page->alive_->page_generation,
                            trace = page->trace_, &main_thread = page->main_thread_](std::string envelope) {
        main_thread.post([alive, reply_id, generation, trace, envelope = std::move(envelope)] {
            auto found = alive->replies.find(reply_id);
            if (found == alive->replies.end())
                return;
            WebKitScriptMessageReply* pending = found->second;
            // Removed before answering, so a second call of the same sender finds nothing and does
            // no harm.
            alive->replies.erase(found);
            if (!alive->view) {
                if (trace)
                    trace("answer dropped: the window is closing");
            } else if (alive->page_generation != generation) {
                // The page that asked is gone with its web process.
                if (trace)
                    trace("answer dropped: its page is gone");
            } else {
                JSCValue* answer = jsc_value_new_from_json(answer_context(), envelope.c_str());
                webkit_script_message_reply_return_value(pending, answer);
                g_object_unref(answer);
            }
            webkit_script_message_reply_unref(pending);
        });
    };
    // Without a handler the page gets an error at once instead of waiting forever.
    if (page->handler_)
        page->handler_(std::move(message), std::move(send));
    else
        send(R"({"ok":false,"error":"the bridge is not ready"})");
    // Tells WebKit that the reply is handled here, even though the answer usually comes later.
    return TRUE;
}

gboolean WebKitPageView::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer)
{
    // FALSE leaves responses to WebKit's default handling. The two remaining types, navigation and
    // new window, both carry a navigation decision, so the cast below holds.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* navigation_decision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation_decision);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view address = uri ? uri : "";
    // A new window is not let through even for the program's own address; it falls to the ignore
    // at the end.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_address(address)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Leaving the program's content: a link the user followed opens in the browser, anything
    // else (scripted redirects, new windows without a gesture, other schemes) is dropped.
    if (is_web_address(address) && webkit_navigation_action_is_user_gesture(action)) {
        // For a widget outside any window this returns the topmost widget, which need not be a
        // window, so the type is checked before the cast.
        GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
        GError* error = nullptr;
        // A string view promises no terminating zero, which the C call needs.
        std::string target(address);
        if (!gtk_show_uri_on_window(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, target.c_str(),
                                    GDK_CURRENT_TIME, &error))
            g_clear_error(&error);
    }
    // Reached whether or not the browser opened, so the view stays on its page in either case.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace dravin
