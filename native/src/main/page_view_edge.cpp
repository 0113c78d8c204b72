// The page on Windows: WebView2 under wxWebViewEdge. The page files are
// answered from memory for https://velmora.localhost/ with the content
// security policy as a header; the bridge script runs at document creation
// in the app's own top document only; messages carry their source address,
// which the bridge checks; the view never leaves the app's origin.
//
// wx headers in the order wx requires: wx/wxprec.h (wx/defs.h) first, then
// wx's public headers, windows.h through wx's own wrapper, and wx's MSW
// private headers last: wx/msw/private/comptr.h uses wxASSERT_MSG and wxS in
// its templates, and a compiler with two-phase lookup (MSVC in C++20 mode,
// GCC) rejects them unless wx/defs.h declared them first.
#include <wx/wxprec.h>

#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>
#include <wx/timer.h>
#include <wx/webview.h>

#include <wx/msw/wrapwin.h>
#include <wx/msw/private/comptr.h>

#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "common/logging.hpp"
#include "main/assets.hpp"
#include "main/bridge.hpp"
#include "main/delivery_queue.hpp"
#include "main/navigation_rule.hpp"
#include "main/page_view.hpp"
#include "main/page_view_check.hpp"

// MSVC reads an interface's IID from the SDK header's __declspec(uuid);
// MinGW-w64's __uuidof reads it from a __CRT_UUID_DECL declaration, which
// the SDK header does not carry. The IIDs of the interfaces this file names
// in __uuidof (IIDs are fixed once an interface is published).
#if defined(__MINGW32__) && !defined(__VISUALC__)
__CRT_UUID_DECL(ICoreWebView2_2, 0x9e8f0cf8, 0xe670, 0x4b5e, 0xb2, 0xbc, 0x73, 0xe0, 0x61, 0xe3, 0x18, 0x4c)
__CRT_UUID_DECL(ICoreWebView2Settings3, 0xfdb5ab74, 0xaf33, 0x4854, 0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba)
__CRT_UUID_DECL(ICoreWebView2WebMessageReceivedEventHandler, 0x57213f19, 0x00e6, 0x49fa, 0x8e, 0x07, 0x89, 0x8e,
                0xa0, 0x1e, 0xcb, 0xd2)
__CRT_UUID_DECL(ICoreWebView2WebResourceRequestedEventHandler, 0xab00b74c, 0x15f1, 0x4646, 0x80, 0xe8, 0xe7, 0x63,
                0x41, 0xd2, 0x5d, 0x71)
__CRT_UUID_DECL(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, 0xb99369f3, 0x9b11, 0x47b5, 0xbc,
                0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17)
__CRT_UUID_DECL(ICoreWebView2NavigationStartingEventHandler, 0x9adbe429, 0xf36d, 0x432b, 0x9d, 0xdc, 0xf8, 0x88,
                0x1f, 0xbd, 0x76, 0xe3)
__CRT_UUID_DECL(ICoreWebView2NewWindowRequestedEventHandler, 0xd4c185fe, 0xc81c, 0x4989, 0x97, 0xaf, 0x2d, 0x3f,
                0xa7, 0xab, 0x56, 0x51)
__CRT_UUID_DECL(ICoreWebView2ContentLoadingEventHandler, 0x364471e7, 0xf2be, 0x4910, 0xbd, 0xba, 0xd7, 0x20, 0x77,
                0xd5, 0x1c, 0x4b)
__CRT_UUID_DECL(ICoreWebView2NavigationCompletedEventHandler, 0xd33a35bf, 0x1c49, 0x4f98, 0x93, 0xab, 0x00, 0x6e,
                0x05, 0x33, 0xfe, 0x1c)
__CRT_UUID_DECL(ICoreWebView2DOMContentLoadedEventHandler, 0x4bac7e9c, 0x199e, 0x49ed, 0x87, 0xed, 0x24, 0x93, 0x03,
                0xac, 0xf0, 0x19)
#endif

namespace velmora::shell {
namespace {

auto log() { return logging::target("velmora_tray::page"); }

std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const wchar_t* w) {
    if (!w || !*w) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string s(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

// A text WebView2 hands out (CoTaskMemAlloc'ed), freed when it goes.
class CoText {
public:
    CoText() = default;
    CoText(const CoText&) = delete;
    CoText& operator=(const CoText&) = delete;
    ~CoText() { CoTaskMemFree(p_); }
    LPWSTR* out() { return &p_; }
    std::string utf8() const { return narrow(p_); }

private:
    LPWSTR p_ = nullptr;
};

void log_failed(const char* what, HRESULT hr) {
    log()->error("WebView2: {} failed (0x{:08x})", what, static_cast<unsigned long>(hr));
}

// Runs the body of a WebView2 callback or a wx event handler of this view.
// A C++ exception must not leave a COM callback (WebView2 calls it from its
// own code, which has no way to take one) nor a wx handler (the event loop
// would end the program): it is logged and the event counts as handled.
template <class Fn>
HRESULT guarded(const char* what, Fn&& fn) noexcept {
    try {
        return fn();
    } catch (const std::exception& e) {
        try {
            log()->error("WebView2 {}: {}", what, e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            log()->error("WebView2 {}: an unknown failure", what);
        } catch (...) {
        }
    }
    return S_OK;
}

// One COM event handler around a function. Made with one reference, which
// `add_handler` hands over: the WebView keeps its own for as long as it
// needs the handler.
template <class Interface, class... Args>
class Handler final : public Interface {
public:
    Handler(const char* what, std::function<HRESULT(Args...)> fn) : what_(what), fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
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
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        return guarded(what_, [&] { return fn_(args...); });
    }

private:
    const char* what_;
    std::atomic<ULONG> refs_{1};
    std::function<HRESULT(Args...)> fn_;
};

// Calls `use` with a new handler around `fn` and drops this side's
// reference afterwards (COM: whoever keeps the handler took its own).
template <class Interface, class... Args, class Fn, class Use>
HRESULT add_handler(const char* what, Fn&& fn, Use&& use) {
    auto* handler = new Handler<Interface, Args...>(what, std::function<HRESULT(Args...)>(std::forward<Fn>(fn)));
    const HRESULT hr = use(handler);
    handler->Release();
    if (FAILED(hr)) log_failed(what, hr);
    return hr;
}

// The bridge script runs in the app's own top document only. WebView2 runs
// a script added with AddScriptToExecuteOnDocumentCreated in every future
// top-level document and child frame, whatever its origin, before the
// document's own scripts; the script carries this run's key, so no frame
// and no other document (about:blank, an error page, a document the view
// was sent to despite the navigation rule) may get it. window.top, window
// and window.location cannot be replaced by a page's script, and the check
// runs before any of them.
std::wstring app_documents_only(const std::string& script) {
    return widen("if (window.top === window && window.location.origin === " + Json(page_origin()).dump() +
                 ") {\n" + script + "\n}\n");
}

constexpr const wchar_t* kFilter = L"https://velmora.localhost/*";

// How long the view may take to bring up its WebView2 before the user is
// told it did not come up (the first start after sign-in with a cold disk
// takes seconds; this is far beyond that). Should it come up later after
// all, the page is shown.
constexpr int kComeUpLimitMs = 60'000;

}  // namespace

const char* page_url() { return "https://velmora.localhost/index.html"; }
const char* page_origin() { return "https://velmora.localhost"; }
const char* page_channel() { return ""; }

namespace {

// The real view's steps (page_view_check.hpp).
class EdgeSteps final : public PageViewSteps {
public:
    explicit EdgeSteps(wxWindow* parent) : parent_(parent) {}

    // wxWebViewFactoryEdge::IsAvailable asks the WebView2 loader for an
    // installed runtime (GetAvailableCoreWebView2BrowserVersionString); it
    // is false too when the Edge backend was not built into wx.
    bool available() override { return wxWebView::IsBackendAvailable(wxWebViewBackendEdge); }

    // wxWebViewEdge (wx 3.2) starts WebView2 with the user data folder
    // wxStandardPaths::GetUserLocalDataDir() (%LOCALAPPDATA%\<app name>);
    // when WebView2 cannot use it, creating the environment fails and wx's
    // completion handler uses the environment it did not get, which ends
    // the program. So the folder is made and tried before.
    std::string prepare_data_folder() override {
        const wxString dir = wxStandardPaths::Get().GetUserLocalDataDir();
        if (!wxFileName::DirExists(dir) && !wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
            return "cannot create " + dir.utf8_string();
        wxLogNull quiet;
        const wxString probe = wxFileName(dir, ".velmora-write-test").GetFullPath();
        wxFile file;
        if (!file.Create(probe, true) || file.Write("ok", 2) != 2) return "cannot write in " + dir.utf8_string();
        file.Close();
        wxRemoveFile(probe);
        return {};
    }

    // Two steps, so a failed Create is seen: wxWebView::New(parent, ...)
    // returns the control whether or not its Create succeeded.
    bool create() override {
        web = wxWebView::New(wxWebViewBackendEdge);
        if (!web) return false;
        if (web->Create(parent_, wxID_ANY, "about:blank", wxDefaultPosition, wxDefaultSize)) return true;
        // Create failed before WebView2 was asked for anything that could
        // call back into the control.
        if (web->GetHWND()) web->Destroy();
        else delete web;
        web = nullptr;
        return false;
    }

    wxWebView* web = nullptr;

private:
    wxWindow* parent_;
};

class EdgePageView final : public PageView {
public:
    EdgePageView(wxWindow* parent, PageHooks hooks)
        : hooks_(std::move(hooks)), queue_([this](const Json& m) { send(m); }) {
        panel_ = new wxPanel(parent);
        sizer_ = new wxBoxSizer(wxVERTICAL);
        panel_->SetSizer(sizer_);

        EdgeSteps steps(panel_);
        const PageViewStart start = start_page_view(steps);
        if (start.problem != PageViewProblem::none) {
            unavailable(start);
            return;
        }
        web_ = steps.web;
        sizer_->Add(web_, 1, wxEXPAND);
        web_->EnableContextMenu(false);
        // WebView2 comes up asynchronously; wx navigates to about:blank as
        // soon as it is there, and the first navigation event with the
        // WebView present is the moment to set it up. The navigation event
        // comes first (wx sends it from NavigationStarting); the loaded
        // event stays as a second chance.
        web_->Bind(wxEVT_WEBVIEW_NAVIGATING, [this](wxWebViewEvent& e) {
            e.Skip();
            guarded("navigating", [&] {
                if (!core_) attach();
                return S_OK;
            });
        });
        web_->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent& e) {
            e.Skip();
            guarded("loaded", [&] {
                if (!core_) attach();
                return S_OK;
            });
        });
        // wx 3.2 gives no event when WebView2 fails to come up after the
        // control was created (its controller's completion only logs).
        came_up_.SetOwner(panel_);
        panel_->Bind(
            wxEVT_TIMER,
            [this](wxTimerEvent&) {
                guarded("start", [&] {
                    if (!core_)
                        unavailable({PageViewProblem::no_webview,
                                     "the web view did not come up within " + std::to_string(kComeUpLimitMs / 1000) +
                                         " s"});
                    return S_OK;
                });
            },
            came_up_.GetId());
        came_up_.StartOnce(kComeUpLimitMs);
    }

    ~EdgePageView() override {
        came_up_.Stop();
        if (core_) {
            // The handlers hold this view.
            core_->remove_WebMessageReceived(message_token_);
            core_->remove_WebResourceRequested(resource_token_);
            core_->remove_NavigationStarting(starting_token_);
            core_->remove_NewWindowRequested(new_window_token_);
            core_->remove_ContentLoading(content_token_);
            core_->remove_NavigationCompleted(completed_token_);
            if (core2_) core2_->remove_DOMContentLoaded(dom_token_);
            core_->Release();
        }
    }

    wxWindow* window() override { return panel_; }

    void deliver(const Json& message) override { queue_.deliver(message); }

    // Before the bridge script is registered the address waits: a document
    // loaded earlier would run without the bridge.
    void load(const std::string& url) override {
        pending_ = url;
        if (script_ready_ && web_) navigate(url);
    }

private:
    void unavailable(const PageViewStart& start) {
        if (told_) return;
        told_ = true;
        // Without a control nothing will ever be shown; a control that is
        // late may still come up, and what was delivered meanwhile waits
        // for it (within the queue's limit).
        if (!web_) queue_.close();
        const std::string user_text = page_view_user_text(start.problem);
        if (web_) web_->Hide();
        if (!text_) {
            text_ = new wxStaticText(panel_, wxID_ANY, wxString::FromUTF8(user_text));
            text_->Wrap(panel_->FromDIP(560));
            sizer_->Add(text_, 0, wxALL, panel_->FromDIP(24));
        }
        text_->Show();
        panel_->Layout();
        if (hooks_.on_unavailable) hooks_.on_unavailable(page_view_log_text(start), user_text);
    }

    void navigate(const std::string& url) {
        const HRESULT hr = core_ ? core_->Navigate(widen(url).c_str()) : E_POINTER;
        if (FAILED(hr)) log_failed("Navigate", hr);
    }

    void send(const Json& message) {
        if (!core_) return;
        const HRESULT hr = core_->ExecuteScript(widen(delivery_script(message)).c_str(), nullptr);
        if (FAILED(hr)) log_failed("ExecuteScript", hr);
    }

    void attach() {
        // wx 3.2 hands out its ICoreWebView2_2 as the native backend.
        auto* core = static_cast<ICoreWebView2*>(web_->GetNativeBackend());
        if (!core) return;
        core_ = core;
        core_->AddRef();
        came_up_.Stop();
        if (told_) {
            // It came up after the user was told it did not.
            log()->warn("the web view came up late; the page is shown after all");
            if (text_) text_->Hide();
            web_->Show();
            panel_->Layout();
        }
        if (FAILED(core_->QueryInterface(__uuidof(ICoreWebView2_2), reinterpret_cast<void**>(&core2_))))
            core2_ = nullptr;

        settings();
        events();

        // WebView2 registers an added script asynchronously: only once its
        // completion handler has run is the script sure to run in the next
        // document, so the page is loaded from there.
        const HRESULT hr =
            add_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
                "AddScriptToExecuteOnDocumentCreated",
                [this](HRESULT result, LPCWSTR) -> HRESULT {
                    if (FAILED(result)) log_failed("registering the page's bridge script", result);
                    script_registered();
                    return S_OK;
                },
                [&](auto* handler) {
                    return core_->AddScriptToExecuteOnDocumentCreated(app_documents_only(hooks_.init_script).c_str(),
                                                                      handler);
                });
        if (FAILED(hr)) script_registered();
    }

    // The page loads without a bridge only when registering it failed (the
    // error is logged); its calls then fail with the bridge's own error.
    void script_registered() {
        if (script_ready_) return;
        script_ready_ = true;
        if (!pending_.empty()) navigate(pending_);
    }

    // What the page's view offers beyond the page, in line with the
    // WebKitGTK view, which has none of it: the browser's own keys (F5 and
    // Ctrl+R reload, Ctrl+F, Ctrl+P, zoom keys, F12; ICoreWebView2Settings3,
    // runtime 1.0.864 and later), its context menu, zoom, status bar, and
    // developer tools outside development builds. Web messages are turned
    // on: wxWebViewEdge turns them off when no script message handler was
    // added through wx (IsWebMessageEnabled false), and then
    // window.chrome.webview.postMessage throws. Settings apply to documents
    // loaded after they are put, so this runs before the page is loaded.
    void settings() {
        wxCOMPtr<ICoreWebView2Settings> s;
        if (const HRESULT hr = core_->get_Settings(&s); FAILED(hr) || !s) {
            log_failed("get_Settings (the page's message channel stays off)", hr);
            return;
        }
        auto put = [](const char* what, HRESULT hr) {
            if (FAILED(hr)) log_failed(what, hr);
        };
        put("IsWebMessageEnabled", s->put_IsWebMessageEnabled(TRUE));
        put("AreDefaultContextMenusEnabled", s->put_AreDefaultContextMenusEnabled(FALSE));
        put("IsStatusBarEnabled", s->put_IsStatusBarEnabled(FALSE));
        put("IsZoomControlEnabled", s->put_IsZoomControlEnabled(FALSE));
#ifdef VELMORA_DEV_ENDPOINTS
        put("AreDevToolsEnabled", s->put_AreDevToolsEnabled(TRUE));
#else
        put("AreDevToolsEnabled", s->put_AreDevToolsEnabled(FALSE));
#endif
        wxCOMPtr<ICoreWebView2Settings3> s3;
        if (FAILED(s->QueryInterface(__uuidof(ICoreWebView2Settings3), reinterpret_cast<void**>(&s3))) || !s3)
            log()->warn("WebView2: this runtime cannot turn off the browser's keys (F5 reloads the page)");
        else
            put("AreBrowserAcceleratorKeysEnabled", s3->put_AreBrowserAcceleratorKeysEnabled(FALSE));
    }

    void events() {
        add_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebMessageReceivedEventArgs*>(
            "WebMessageReceived",
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                CoText source, message;
                if (const HRESULT hr = args->get_Source(source.out()); FAILED(hr)) {
                    log_failed("reading a page message's source", hr);
                    return S_OK;
                }
                if (const HRESULT hr = args->TryGetWebMessageAsString(message.out()); FAILED(hr)) {
                    log()->warn("a page message that is no text was ignored");
                    return S_OK;
                }
                if (hooks_.on_message) hooks_.on_message(message.utf8(), source.utf8());
                return S_OK;
            },
            [&](auto* handler) { return core_->add_WebMessageReceived(handler, &message_token_); });

        if (const HRESULT hr = core_->AddWebResourceRequestedFilter(kFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
            FAILED(hr))
            log_failed("AddWebResourceRequestedFilter (the page cannot be served)", hr);
        add_handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebResourceRequestedEventArgs*>(
            "WebResourceRequested",
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                return serve(args);
            },
            [&](auto* handler) { return core_->add_WebResourceRequested(handler, &resource_token_); });

        // Top-level navigations (frames have FrameNavigationStarting). A
        // cancelled one (put_Cancel) leaves the current document in place
        // and ends with NavigationCompleted, IsSuccess false.
        add_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                    ICoreWebView2NavigationStartingEventArgs*>(
            "NavigationStarting",
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                CoText uri;
                BOOL user = FALSE, redirected = FALSE;
                UINT64 id = 0;
                const bool read = SUCCEEDED(args->get_Uri(uri.out())) &&
                                  SUCCEEDED(args->get_IsUserInitiated(&user)) &&
                                  SUCCEEDED(args->get_IsRedirected(&redirected)) &&
                                  SUCCEEDED(args->get_NavigationId(&id));
                const std::string url = uri.utf8();
                // A navigation that cannot be read is not let through.
                const Navigation verdict =
                    read ? top_level_navigation(url, page_origin(), user == TRUE) : Navigation::refuse;
                if (verdict != Navigation::stay) {
                    if (const HRESULT hr = args->put_Cancel(TRUE); FAILED(hr)) log_failed("cancelling a navigation", hr);
                    leave(url, verdict, "navigation");
                    return S_OK;
                }
                if (!redirected || id != navigation_) {
                    navigation_ = id;
                    replaced_ = false;
                    queue_.navigation_started();
                }
                return S_OK;
            },
            [&](auto* handler) { return core_->add_NavigationStarting(handler, &starting_token_); });

        // window.open and links into a new window: never a window of the
        // browser's own (wx marks the request handled too).
        add_handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2NewWindowRequestedEventArgs*>(
            "NewWindowRequested",
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                if (const HRESULT hr = args->put_Handled(TRUE); FAILED(hr)) log_failed("refusing a new window", hr);
                CoText uri;
                BOOL user = FALSE;
                if (FAILED(args->get_Uri(uri.out())) || FAILED(args->get_IsUserInitiated(&user))) return S_OK;
                const std::string url = uri.utf8();
                const Navigation verdict = top_level_navigation(url, page_origin(), user == TRUE);
                leave(url, verdict == Navigation::open_outside ? verdict : Navigation::refuse, "new window");
                return S_OK;
            },
            [&](auto* handler) { return core_->add_NewWindowRequested(handler, &new_window_token_); });

        // The new document replaced the one before it; the bridge script is
        // yet to run in it.
        add_handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>(
            "ContentLoading",
            [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
                replaced_ = true;
                queue_.document_replaced();
                return S_OK;
            },
            [&](auto* handler) { return core_->add_ContentLoading(handler, &content_token_); });

        add_handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                    ICoreWebView2NavigationCompletedEventArgs*>(
            "NavigationCompleted",
            [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
                BOOL ok = FALSE;
                UINT64 id = 0;
                if (FAILED(args->get_IsSuccess(&ok)) || FAILED(args->get_NavigationId(&id)) || id != navigation_)
                    return S_OK;
                if (!ok && !replaced_) queue_.navigation_abandoned();
                // Runtimes without DOMContentLoaded: the document has loaded.
                else if (ok && !core2_) document_loaded();
                return S_OK;
            },
            [&](auto* handler) { return core_->add_NavigationCompleted(handler, &completed_token_); });

        // The document's scripts have run, the bridge script first.
        if (core2_) {
            add_handler<ICoreWebView2DOMContentLoadedEventHandler, ICoreWebView2*,
                        ICoreWebView2DOMContentLoadedEventArgs*>(
                "DOMContentLoaded",
                [this](ICoreWebView2*, ICoreWebView2DOMContentLoadedEventArgs* args) -> HRESULT {
                    UINT64 id = 0;
                    if (SUCCEEDED(args->get_NavigationId(&id)) && id == navigation_) document_loaded();
                    return S_OK;
                },
                [&](auto* handler) { return core2_->add_DOMContentLoaded(handler, &dom_token_); });
        }
    }

    // The current document has loaded: when it is the app's own, its
    // bridge is there.
    void document_loaded() {
        CoText source;
        if (FAILED(core_->get_Source(source.out()))) return;
        if (address_origin(source.utf8()) != page_origin()) return;
        queue_.document_ready();
        if (hooks_.on_loaded) hooks_.on_loaded();
    }

    // A navigation or new window that does not stay in the view.
    void leave(const std::string& url, Navigation verdict, const char* what) {
        if (verdict != Navigation::open_outside) {
            log()->warn("page: a {} to {} was cancelled", what, url.substr(0, 200));
            return;
        }
        // Opened after this callback: the system's handler may take a while
        // to start, and WebView2 waits for the callback.
        if (hooks_.open_outside)
            web_->CallAfter([this, url] {
                guarded("open", [&] {
                    hooks_.open_outside(url);
                    return S_OK;
                });
            });
    }

    HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
        wxCOMPtr<ICoreWebView2WebResourceRequest> request;
        if (const HRESULT hr = args->get_Request(&request); FAILED(hr) || !request) {
            log_failed("reading a page request", hr);
            return S_OK;
        }
        CoText raw_uri;
        if (const HRESULT hr = request->get_Uri(raw_uri.out()); FAILED(hr)) {
            log_failed("reading a page request's address", hr);
            return S_OK;
        }
        const std::string uri = raw_uri.utf8();
        const std::string origin = page_origin();
        std::string path;
        // The filter lets through the page's origin only; anything else is
        // not found.
        if (uri.size() >= origin.size() + 1 && uri.compare(0, origin.size() + 1, origin + "/") == 0)
            path = uri.substr(origin.size());
        if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
        if (path == "/") path = "/index.html";

        wxCOMPtr<ICoreWebView2Environment> env;
        if (const HRESULT hr = core2_ ? core2_->get_Environment(&env) : E_NOINTERFACE; FAILED(hr) || !env) {
            log_failed("get_Environment (the page cannot be served)", hr);
            return S_OK;
        }

        std::string bytes;
        const bool found = !path.empty() && page_file(path, bytes);
        if (found && path == "/index.html") bytes = fill_nonce(std::move(bytes), hooks_.nonce);
        wxCOMPtr<ICoreWebView2WebResourceResponse> response;
        HRESULT hr = S_OK;
        if (!found) {
            hr = env->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", &response);
        } else {
            IStream* stream =
                SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
            if (!stream) {
                log()->error("page: no memory for {}", path);
                hr = env->CreateWebResourceResponse(nullptr, 500, L"Internal Server Error", L"", &response);
            } else {
                const std::string headers = "Content-Type: " + std::string(mime_type(path)) +
                                            "\r\nContent-Security-Policy: " + hooks_.content_security_policy;
                hr = env->CreateWebResourceResponse(stream, 200, L"OK", widen(headers).c_str(), &response);
                stream->Release();
            }
        }
        if (FAILED(hr) || !response) {
            log_failed("CreateWebResourceResponse", hr);
            return S_OK;
        }
        if (const HRESULT put = args->put_Response(response); FAILED(put)) log_failed("put_Response", put);
        return S_OK;
    }

    PageHooks hooks_;
    DeliveryQueue queue_;
    wxPanel* panel_ = nullptr;
    wxBoxSizer* sizer_ = nullptr;
    wxStaticText* text_ = nullptr;
    wxWebView* web_ = nullptr;
    wxTimer came_up_;
    ICoreWebView2* core_ = nullptr;
    wxCOMPtr<ICoreWebView2_2> core2_;
    EventRegistrationToken message_token_{}, resource_token_{}, starting_token_{}, new_window_token_{},
        content_token_{}, completed_token_{}, dom_token_{};
    // The navigation in progress or last begun (WebView2's NavigationId),
    // and whether its document has replaced the one before.
    UINT64 navigation_ = 0;
    bool replaced_ = false;
    std::string pending_;
    bool script_ready_ = false;
    bool told_ = false;
};

}  // namespace

std::unique_ptr<PageView> create_page_view(wxWindow* parent, PageHooks hooks) {
    return std::make_unique<EdgePageView>(parent, std::move(hooks));
}

}  // namespace velmora::shell
