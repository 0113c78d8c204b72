// The page on WebKitGTK: wx creates the view; the page scheme, the bridge
// script and the bridge's channel use WebKit directly, because wx cannot set
// response headers and its RunScript goes through eval(), which the page's
// policy forbids.
//
// The bridge's messages travel as requests to the page's own scheme: a POST
// per message, and a waiting request that native code answers with what it
// has to deliver. Neither script messages nor script evaluation are used for
// them: each makes WebKit start a script engine of its own in this process
// to convert the values, which costs several MiB for the program's lifetime.
//
// What native code delivers while it handles a message (a sync command's
// answer, with whatever was waiting before it) goes back as that POST's own
// answer when the page has taken everything delivered before, which its
// waiting request being back here shows; a sync call then costs one request.
// Otherwise it joins the rest for the waiting request. Both are answers of
// this view to its own page, finished in order on this thread, and the page
// handles both alike, so it takes the deliveries in the order they were made.
#include <wx/webview.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <utility>

#include "common/logging.hpp"
#include "main/assets.hpp"
#include "main/bridge.hpp"
#include "main/navigation_rule.hpp"
#include "main/page_view.hpp"

namespace velmora::shell {
namespace {

constexpr const char* PAGE_SCHEME = "velmora";

class GtkPageView final : public PageView {
public:
    GtkPageView(wxWindow* parent, PageHooks hooks) : hooks_(std::move(hooks)) {
        web_ = wxWebView::New(parent, wxID_ANY, "about:blank", wxDefaultPosition, wxDefaultSize,
                              wxWebViewBackendDefault);
        web_->EnableContextMenu(false);
        view_ = static_cast<WebKitWebView*>(web_->GetNativeBackend());

        WebKitWebContext* context = webkit_web_view_get_context(view_);
        static bool registered = false;  // once per process and context
        if (!registered) {
            webkit_web_context_register_uri_scheme(context, PAGE_SCHEME, &GtkPageView::serve, this, nullptr);
            WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
            webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME);
#ifdef VELMORA_DEV_ENDPOINTS
            // Test runs keep the page off the network: every outside request
            // goes to a proxy address that refuses it.
            if (const char* proxy = std::getenv("VELMORA_DEV_WEBVIEW_PROXY"); proxy && *proxy) {
                WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy, nullptr);
                webkit_website_data_manager_set_network_proxy_settings(
                    webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
                webkit_network_proxy_settings_free(settings);
            }
#endif
            registered = true;
        }
        current_ = this;

        // The bridge, with this run's key, goes into the page's own
        // documents only.
        WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view_);
        const std::string own_pages = std::string(page_origin()) + "/*";
        const gchar* const allowed[] = {own_pages.c_str(), nullptr};
        WebKitUserScript* script =
            webkit_user_script_new(hooks_.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);

        // The page never leaves its origin (wx has already seen the decision
        // and let it through when this runs). A new window is never opened;
        // wx refuses it and reports it as an event.
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkPageView::decide_policy), this);
        web_->Bind(wxEVT_WEBVIEW_NEWWINDOW, [this](wxWebViewEvent& e) {
            const std::string url = e.GetURL().utf8_string();
            if (top_level_navigation(url, page_origin(), true) == Navigation::open_outside) open_outside(url);
        });
        // Only a new document in the top frame ends what was meant for the
        // one before: not a subframe's load, nor a navigation within the
        // document (a # change, the history API), which keep their page.
        g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkPageView::load_changed), this);
#ifdef VELMORA_DEV_ENDPOINTS
        // For the start-up benchmark: when the page's own load begins.
        web_->Bind(wxEVT_WEBVIEW_NAVIGATING, [](wxWebViewEvent& e) {
            if (e.GetTarget().empty() && e.GetURL().StartsWith(page_origin()))
                logging::target("velmora_tray::page")->info("page navigation started");
            e.Skip();
        });
#endif
        web_->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent& e) {
            if (e.GetURL().StartsWith(page_origin())) {
                if (hooks_.on_loaded) hooks_.on_loaded();
                probe();
            }
            e.Skip();
        });
    }
    ~GtkPageView() override {
        g_signal_handlers_disconnect_by_data(view_, this);
        if (current_ == this) current_ = nullptr;
        release_waiting();
    }

    wxWindow* window() override { return web_; }

    void deliver(const Json& message) override {
        if (reply_) {
            reply_->push_back(message);
            return;
        }
        outbox_.push_back(message);
        flush();
    }

    void load(const std::string& url) override { web_->LoadURL(url); }

private:
    // Development builds: VELMORA_DEV_PAGE_PROBE is the body of an async
    // function run in the page once it has loaded; the value it returns
    // (when its promise settles) goes to the log, so tests can read what the
    // page shows. The body itself waits for whatever it needs to see.
    void probe() {
#ifdef VELMORA_DEV_ENDPOINTS
        const char* body = std::getenv("VELMORA_DEV_PAGE_PROBE");
        if (!body || !*body) return;
        webkit_web_view_call_async_javascript_function(
            view_, body, -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer) {
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
                if (!value) {
                    logging::target("velmora_tray::page")->warn("page probe failed: {}", error->message);
                    g_error_free(error);
                    return;
                }
                gchar* text = jsc_value_to_string(value);
                logging::target("velmora_tray::page")->info("page probe: {}", text);
                g_free(text);
                g_object_unref(value);
            },
            nullptr);
#endif
    }

    static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        if (event != WEBKIT_LOAD_COMMITTED) return;
        auto* view = static_cast<GtkPageView*>(self);
        view->outbox_ = Json::array();
        view->release_waiting();
    }

    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string url = uri ? uri : "";
        // WebKit does not say which frame navigates; a subframe may not
        // leave the origin either (the page's policy allows no frame from
        // elsewhere).
        const bool asked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                           webkit_navigation_action_is_user_gesture(action);
        // The view's empty start page (and an empty subframe) holds nothing;
        // every other address goes by the page's navigation rule.
        const Navigation verdict =
            url == "about:blank" ? Navigation::stay : top_level_navigation(url, page_origin(), asked);
        if (verdict == Navigation::stay) return FALSE;
        webkit_policy_decision_ignore(decision);
        if (verdict == Navigation::open_outside) static_cast<GtkPageView*>(self)->open_outside(url);
        else logging::target("velmora_tray::page")->warn("page view: navigation away from the page refused: {}", url);
        return TRUE;
    }

    void open_outside(const std::string& url) {
        logging::target("velmora_tray::page")->info("page view: a link away from the page goes to the browser: {}", url);
        if (hooks_.open_outside) hooks_.open_outside(url);
    }

    static void serve(WebKitURISchemeRequest* request, gpointer) {
        const char* raw_path = webkit_uri_scheme_request_get_path(request);
        const std::string path = raw_path && *raw_path ? raw_path : "/index.html";
        if (path == CHANNEL_PATH) return current_ ? current_->receive(request) : refuse(request);
        std::string bytes;
        if (!current_ || !page_file(path, bytes)) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        if (path == "/index.html") bytes = fill_nonce(std::move(bytes), current_->hooks_.nonce);
        const gsize size = bytes.size();
        GBytes* data = g_bytes_new(bytes.data(), size);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
        g_bytes_unref(data);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        g_object_unref(stream);
        const std::string mime(mime_type(path));
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    current_->hooks_.content_security_policy.c_str());
        soup_message_headers_append(headers, "Content-Type", mime.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    // Hands what waits in the outbox to the page's waiting request.
    void flush() {
        if (!waiting_ || outbox_.empty()) return;
        const std::string body = outbox_.dump(-1, ' ', false, Json::error_handler_t::replace);
        outbox_ = Json::array();
        WebKitURISchemeRequest* request = std::exchange(waiting_, nullptr);
        answer(request, 200, body);
        g_object_unref(request);
    }

    // A request of the bridge's channel: a message of the page (answered at
    // once), or the page's waiting request (answered when there is
    // something to deliver). Only the page of this view, on its own origin.
    void receive(WebKitURISchemeRequest* request) {
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        const char* shown = webkit_web_view_get_uri(view_);
        const std::string origin = std::string(page_origin()) + "/";
        if (webkit_uri_scheme_request_get_web_view(request) != view_ || !method || std::string_view(method) != "POST" ||
            !shown || std::string_view(shown).substr(0, origin.size()) != origin)
            return refuse(request);
        std::string body;
        if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
            char buf[8192];
            gssize n;
            while ((n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr)) > 0) body.append(buf, n);
            g_object_unref(in);
        }
        const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
        if (uri.size() > 5 && uri.substr(uri.size() - 5) == "?wait") {
            // It carries this run's key like every message: deliveries go
            // to the bridge's own page half only.
            if (!hooks_.accepts || !hooks_.accepts(body, shown)) return refuse(request);
            // A newer waiting request replaces one the page gave up on.
            release_waiting();
            waiting_ = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
            flush();
            return;
        }
        // With the waiting request here, nothing delivered earlier is still
        // on its way to the page (the outbox is empty then too).
        Json reply = Json::array();
        {
            struct Restore {
                Json*& slot;
                Json* const outer;
                ~Restore() { slot = outer; }
            } restore{reply_, std::exchange(reply_, waiting_ ? &reply : nullptr)};
            hooks_.on_message(body, shown);
        }
        if (reply.empty()) answer(request, 204, "");
        else answer(request, 200, reply.dump(-1, ' ', false, Json::error_handler_t::replace));
    }

    void release_waiting() {
        if (!waiting_) return;
        answer(waiting_, 200, "[]");
        g_object_unref(std::exchange(waiting_, nullptr));
    }

    static void answer(WebKitURISchemeRequest* request, int status, const std::string& body) {
        GBytes* data = g_bytes_new(body.data(), body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
        g_bytes_unref(data);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
        g_object_unref(stream);
        webkit_uri_scheme_response_set_status(response, status, nullptr);
        webkit_uri_scheme_response_set_content_type(response, "application/json");
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    static void refuse(WebKitURISchemeRequest* request) { answer(request, 403, "[]"); }

    static constexpr const char* CHANNEL_PATH = "/__bridge";
    static inline GtkPageView* current_ = nullptr;
    Json outbox_ = Json::array();
    WebKitURISchemeRequest* waiting_ = nullptr;
    // While a message is handled: what goes back as its request's answer.
    Json* reply_ = nullptr;
    PageHooks hooks_;
    wxWebView* web_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

}  // namespace

const char* page_origin() { return "velmora://localhost"; }
const char* page_url() { return "velmora://localhost/index.html"; }
const char* page_channel() { return "velmora://localhost/__bridge"; }

std::unique_ptr<PageView> create_page_view(wxWindow* parent, PageHooks hooks) {
    return std::make_unique<GtkPageView>(parent, std::move(hooks));
}

}  // namespace velmora::shell
