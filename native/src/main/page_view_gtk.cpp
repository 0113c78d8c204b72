// The page on WebKitGTK: wx creates the view; the page scheme, the bridge
// script, the message handler and script evaluation use WebKit directly,
// because wx cannot set response headers and its RunScript goes through
// eval(), which the page's policy forbids.
#include <wx/webview.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "common/logging.hpp"
#include "main/assets.hpp"
#include "main/bridge.hpp"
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

        WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view_);
        WebKitUserScript* script =
            webkit_user_script_new(hooks_.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
        g_signal_connect(ucm, "script-message-received::velmora", G_CALLBACK(&GtkPageView::received), this);
        webkit_user_content_manager_register_script_message_handler(ucm, "velmora");

        web_->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent& e) {
            if (e.GetURL().StartsWith(page_origin())) {
                if (hooks_.on_loaded) hooks_.on_loaded();
                probe();
            }
            e.Skip();
        });
    }
    ~GtkPageView() override {
        if (current_ == this) current_ = nullptr;
    }

    wxWindow* window() override { return web_; }

    void eval(const std::string& script) override {
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    void load(const std::string& url) override { web_->LoadURL(url); }

private:
    // Development builds: VELMORA_DEV_PAGE_PROBE is a script evaluated one
    // second after the page has loaded; its value goes to the log, so tests
    // can read what the page shows.
    void probe() {
#ifdef VELMORA_DEV_ENDPOINTS
        const char* script = std::getenv("VELMORA_DEV_PAGE_PROBE");
        if (!script || !*script) return;
        g_timeout_add(1000, [](gpointer self_ptr) -> gboolean {
            auto* self = static_cast<GtkPageView*>(self_ptr);
            const char* code = std::getenv("VELMORA_DEV_PAGE_PROBE");
            webkit_web_view_evaluate_javascript(
                self->view_, code, -1, nullptr, nullptr, nullptr,
                [](GObject* view, GAsyncResult* result, gpointer) {
                    GError* error = nullptr;
                    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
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
            return G_SOURCE_REMOVE;
        }, this);
#endif
    }

    static void serve(WebKitURISchemeRequest* request, gpointer) {
        const char* raw_path = webkit_uri_scheme_request_get_path(request);
        const std::string path = raw_path && *raw_path ? raw_path : "/index.html";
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

    static void received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_ptr) {
        auto* self = static_cast<GtkPageView*>(self_ptr);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;
        gchar* text = jsc_value_to_string(value);
        const char* uri = webkit_web_view_get_uri(self->view_);
        self->hooks_.on_message(text, uri ? uri : "");
        g_free(text);
    }

    static inline GtkPageView* current_ = nullptr;
    PageHooks hooks_;
    wxWebView* web_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

}  // namespace

const char* page_origin() { return "velmora://localhost"; }
const char* page_url() { return "velmora://localhost/index.html"; }

std::unique_ptr<PageView> create_page_view(wxWindow* parent, PageHooks hooks) {
    return std::make_unique<GtkPageView>(parent, std::move(hooks));
}

}  // namespace velmora::shell
