// The page on Windows: WebView2 under wxWebViewEdge. The page files are
// answered from memory for https://velmora.localhost/ with the content
// security policy as a header; the bridge script runs at document creation
// in the top document only; messages carry their source address, which the
// bridge checks.
//
// wx headers in the order wx requires: wx/wxprec.h (wx/defs.h) first, then
// wx's public headers, windows.h through wx's own wrapper, and wx's MSW
// private headers last: wx/msw/private/comptr.h uses wxASSERT_MSG and wxS in
// its templates, and a compiler with two-phase lookup (MSVC in C++20 mode,
// GCC) rejects them unless wx/defs.h declared them first.
#include <wx/wxprec.h>

#include <wx/webview.h>

#include <wx/msw/wrapwin.h>
#include <wx/msw/private/comptr.h>

#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "common/logging.hpp"
#include "main/assets.hpp"
#include "main/bridge.hpp"
#include "main/page_view.hpp"

namespace velmora::shell {
namespace {

std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const wchar_t* w) {
    if (!w || !*w) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

// One COM event handler around a function. Made with one reference, which
// `add_handler` hands over: the WebView keeps its own for as long as it
// needs the handler.
template <class Interface, class... Args>
class Handler final : public Interface {
public:
    explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == __uuidof(Interface) || riid == __uuidof(IUnknown)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (!left) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

private:
    std::atomic<ULONG> refs_{1};
    std::function<HRESULT(Args...)> fn_;
};

// Calls `use` with a new handler around `fn` and drops this side's
// reference afterwards (COM: whoever keeps the handler took its own).
template <class Interface, class... Args, class Fn, class Use>
HRESULT add_handler(Fn&& fn, Use&& use) {
    auto* handler = new Handler<Interface, Args...>(std::function<HRESULT(Args...)>(std::forward<Fn>(fn)));
    const HRESULT hr = use(handler);
    handler->Release();
    return hr;
}

// The bridge script runs in the top document only. WebView2 runs a script
// added with AddScriptToExecuteOnDocumentCreated in every future top-level
// document and child frame (the human-verification service's frame too);
// the script carries this run's key, so a frame's document must not get it.
// window.top and window are unforgeable, and the check runs before any
// script of the document.
std::wstring top_frame_only(const std::string& script) {
    return widen("if (window.top === window) {\n" + script + "\n}\n");
}

constexpr const wchar_t* kFilter = L"https://velmora.localhost/*";

}  // namespace

const char* page_url() { return "https://velmora.localhost/index.html"; }
const char* page_origin() { return "https://velmora.localhost"; }
const char* page_channel() { return ""; }

namespace {

class EdgePageView final : public PageView {
public:
    EdgePageView(wxWindow* parent, PageHooks hooks) : hooks_(std::move(hooks)) {
        web_ = wxWebView::New(parent, wxID_ANY, "about:blank", wxDefaultPosition, wxDefaultSize, wxWebViewBackendEdge);
        web_->EnableContextMenu(false);
        // WebView2 comes up asynchronously; wx navigates to about:blank as
        // soon as it is there, and the first navigation event with the
        // WebView present is the moment to set it up. The navigation event
        // comes first (wx sends it from NavigationStarting); the loaded
        // event stays as a second chance.
        web_->Bind(wxEVT_WEBVIEW_NAVIGATING, [this](wxWebViewEvent& e) {
            e.Skip();
            if (!core_) attach();
        });
        web_->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent& e) {
            e.Skip();
            if (!core_) attach();
            else if (e.GetURL().StartsWith(page_origin()) && hooks_.on_loaded) hooks_.on_loaded();
        });
    }
    ~EdgePageView() override {
        if (core_) core_->Release();
    }

    wxWindow* window() override { return web_; }

    void deliver(const Json& message) override {
        if (core_) core_->ExecuteScript(widen(delivery_script(message)).c_str(), nullptr);
    }

    // Before the bridge script is registered the address waits: a document
    // loaded earlier would run without the bridge.
    void load(const std::string& url) override {
        pending_ = url;
        if (script_ready_) web_->LoadURL(url);
    }

private:
    void attach() {
        core_ = static_cast<ICoreWebView2*>(web_->GetNativeBackend());
        if (!core_) return;
        core_->AddRef();

        // wxWebViewEdge turns WebView2's web messages off when no script
        // message handler was added through wx (it puts IsWebMessageEnabled
        // to false when the WebView is created); with them off,
        // window.chrome.webview.postMessage throws and the page reaches no
        // native code. The setting applies to documents loaded after it is
        // put, so it is turned on before the page is loaded.
        wxCOMPtr<ICoreWebView2Settings> settings;
        if (FAILED(core_->get_Settings(&settings)) || FAILED(settings->put_IsWebMessageEnabled(TRUE)))
            logging::target("velmora_tray::page")->error("the page's message channel could not be turned on");

        EventRegistrationToken token;
        add_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebMessageReceivedEventArgs*>(
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                LPWSTR source = nullptr, message = nullptr;
                args->get_Source(&source);
                if (SUCCEEDED(args->TryGetWebMessageAsString(&message)))
                    hooks_.on_message(narrow(message), narrow(source));
                CoTaskMemFree(source);
                CoTaskMemFree(message);
                return S_OK;
            },
            [&](auto* handler) { return core_->add_WebMessageReceived(handler, &token); });

        core_->AddWebResourceRequestedFilter(kFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        add_handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebResourceRequestedEventArgs*>(
            [this](ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                return serve(sender, args);
            },
            [&](auto* handler) { return core_->add_WebResourceRequested(handler, &token); });

        // WebView2 registers an added script asynchronously: only once its
        // completion handler has run is the script sure to run in the next
        // document, so the page is loaded from there.
        const HRESULT hr = add_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                                       LPCWSTR>(
            [this](HRESULT result, LPCWSTR) -> HRESULT {
                if (FAILED(result))
                    logging::target("velmora_tray::page")
                        ->error("the page's bridge script could not be registered (0x{:08x})",
                                static_cast<unsigned long>(result));
                script_registered();
                return S_OK;
            },
            [&](auto* handler) {
                return core_->AddScriptToExecuteOnDocumentCreated(top_frame_only(hooks_.init_script).c_str(),
                                                                  handler);
            });
        if (FAILED(hr)) {
            logging::target("velmora_tray::page")
                ->error("the page's bridge script could not be added (0x{:08x})", static_cast<unsigned long>(hr));
            script_registered();
        }
    }

    // The page loads without a bridge only when registering it failed (the
    // error is logged); its calls then fail with the bridge's own error.
    void script_registered() {
        if (script_ready_) return;
        script_ready_ = true;
        if (!pending_.empty()) web_->LoadURL(pending_);
    }

    HRESULT serve(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) {
        wxCOMPtr<ICoreWebView2WebResourceRequest> request;
        if (FAILED(args->get_Request(&request))) return S_OK;
        LPWSTR raw_uri = nullptr;
        request->get_Uri(&raw_uri);
        std::string uri = narrow(raw_uri);
        CoTaskMemFree(raw_uri);
        std::string path = uri.substr(std::string(page_origin()).size());
        if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
        if (path.empty() || path == "/") path = "/index.html";

        wxCOMPtr<ICoreWebView2_2> core2;
        wxCOMPtr<ICoreWebView2Environment> env;
        if (FAILED(sender->QueryInterface(__uuidof(ICoreWebView2_2), reinterpret_cast<void**>(&core2))) ||
            FAILED(core2->get_Environment(&env)))
            return S_OK;

        std::string bytes;
        wxCOMPtr<ICoreWebView2WebResourceResponse> response;
        const bool found = page_file(path, bytes);
        if (found && path == "/index.html") bytes = fill_nonce(std::move(bytes), hooks_.nonce);
        if (!found) {
            env->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", &response);
        } else {
            IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()),
                                                static_cast<UINT>(bytes.size()));
            const std::string headers = "Content-Type: " + std::string(mime_type(path)) +
                                        "\r\nContent-Security-Policy: " + hooks_.content_security_policy;
            env->CreateWebResourceResponse(stream, 200, L"OK", widen(headers).c_str(), &response);
            if (stream) stream->Release();
        }
        args->put_Response(response);
        return S_OK;
    }

    PageHooks hooks_;
    wxWebView* web_ = nullptr;
    ICoreWebView2* core_ = nullptr;
    std::string pending_;
    bool script_ready_ = false;
};

}  // namespace

std::unique_ptr<PageView> create_page_view(wxWindow* parent, PageHooks hooks) {
    return std::make_unique<EdgePageView>(parent, std::move(hooks));
}

}  // namespace velmora::shell
