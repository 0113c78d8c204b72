// A view that shows no page: an empty panel in the window. Only the Windows
// program built with MinGW-w64 in the Windows test tier uses it, since its
// wxWidgets has no Edge backend and the WebView2 SDK that
// page_view_edge.cpp needs is not in Debian; the product on Windows shows
// the page through page_view_edge.cpp.
//
// Development builds can play the page's part in a small way, for tests run
// under Wine: VELMORA_DEV_PAGE_CALLS lists command names (separated by ";")
// that the view invokes through the bridge, in order and with no arguments,
// once the page would have loaded, as the page's own script does (with this
// run's key, from the view's address). Every answer and event the bridge
// hands to the view goes to the log, so a test can read what the page would
// have seen. VELMORA_DEV_PAGE_VIEW_UNAVAILABLE=1 plays a system without a
// webview runtime: the view tells the program the page cannot be shown and
// shows why, as the WebView2 view does on such a system.
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <utility>

#include "common/logging.hpp"
#include "main/page_view.hpp"
#include "main/page_view_check.hpp"

namespace velmora::shell {
namespace {

auto log() { return logging::target("velmora_tray::page"); }

class NoPageView final : public PageView {
public:
    NoPageView(wxWindow* parent, PageHooks hooks) : hooks_(std::move(hooks)) {
        panel_ = new wxPanel(parent);
#ifdef VELMORA_DEV_ENDPOINTS
        if (const char* v = std::getenv("VELMORA_DEV_PAGE_VIEW_UNAVAILABLE"); v && std::string(v) == "1") {
            struct NoRuntime final : PageViewSteps {
                bool available() override { return false; }
                std::string prepare_data_folder() override { return {}; }
                bool create() override { return false; }
            } steps;
            const PageViewStart start = start_page_view(steps);
            unavailable_ = true;
            const std::string text = page_view_user_text(start.problem);
            auto* sizer = new wxBoxSizer(wxVERTICAL);
            sizer->Add(new wxStaticText(panel_, wxID_ANY, wxString::FromUTF8(text)), 0, wxALL, 24);
            panel_->SetSizer(sizer);
            if (hooks_.on_unavailable) hooks_.on_unavailable(page_view_log_text(start), text);
        }
#endif
    }

    wxWindow* window() override { return panel_; }

    void deliver(const Json& message) override {
        log()->info("page delivery: {}", message.dump(-1, ' ', false, Json::error_handler_t::replace));
    }

    void load(const std::string& url) override {
        if (unavailable_) return;
        log()->info("no page is shown in this build ({})", url);
        // After the current event, as a page's first calls come after its load.
        panel_->CallAfter([this, url] {
            if (hooks_.on_loaded) hooks_.on_loaded();
            play_calls(url);
        });
    }

private:
    void play_calls(const std::string& url) {
#ifdef VELMORA_DEV_ENDPOINTS
        const char* calls = std::getenv("VELMORA_DEV_PAGE_CALLS");
        if (!calls || !*calls) return;
        // The page script hands this run's key (64 hex digits) to the
        // bridge's page half as its first argument.
        std::smatch found;
        static const std::regex key_argument(R"re(\("([0-9a-f]{64})",)re");
        if (!std::regex_search(hooks_.init_script, found, key_argument))
            return log()->warn("page calls: the bridge script carries no key");
        const std::string key = found[1];
        std::string list = calls;
        std::int64_t id = 0;
        for (std::size_t start = 0; start <= list.size();) {
            const auto end = std::min(list.find(';', start), list.size());
            const std::string name = list.substr(start, end - start);
            start = end + 1;
            if (name.empty()) continue;
            const Json message{{"kind", "invoke"}, {"name", name}, {"id", ++id}, {"args", Json::object()}, {"key", key}};
            log()->info("page call: {}", name);
            if (hooks_.on_message) hooks_.on_message(message.dump(), url);
        }
#else
        (void)url;
#endif
    }

    PageHooks hooks_;
    wxPanel* panel_ = nullptr;
    bool unavailable_ = false;
};

}  // namespace

const char* page_origin() { return "https://velmora.localhost"; }
const char* page_url() { return "https://velmora.localhost/index.html"; }
const char* page_channel() { return ""; }

std::unique_ptr<PageView> create_page_view(wxWindow* parent, PageHooks hooks) {
    return std::make_unique<NoPageView>(parent, std::move(hooks));
}

}  // namespace velmora::shell
