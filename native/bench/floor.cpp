// The framework's floor for start-up figures: a bare wx window holding a
// webview that shows a tiny page, and nothing else. Prints the wall-clock
// times of the start of the page's navigation and of its load event
// ("navigating <seconds since the epoch>", "loaded <...>") on stdout, so a
// script can set them against the time it started the program.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/webview.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

void print_time(const char* what) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::printf("%s %.6f\n", what, std::chrono::duration<double>(now).count());
    std::fflush(stdout);
}

class FloorApp final : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "floor", wxDefaultPosition, wxSize(760, 610));
        auto* web = wxWebView::New(frame, wxID_ANY, "about:blank", wxDefaultPosition, wxDefaultSize,
                                   wxWebViewBackendDefault);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(web, 1, wxEXPAND);
        frame->SetSizer(sizer);
        web->Bind(wxEVT_WEBVIEW_NAVIGATING, [](wxWebViewEvent& e) {
            if (e.GetURL() != "about:blank" && e.GetTarget().empty()) print_time("navigating");
            e.Skip();
        });
        web->Bind(wxEVT_WEBVIEW_LOADED, [](wxWebViewEvent& e) {
            if (e.GetURL() != "about:blank") print_time("loaded");
        });
        // Hidden like the program's window unless asked to show it.
        if (std::getenv("FLOOR_SHOW")) frame->Show();
        web->SetPage("<!doctype html><html><body><p>floor 我的账户</p></body></html>", "http://localhost/");
        return true;
    }
};

}  // namespace

wxIMPLEMENT_APP(FloorApp);
