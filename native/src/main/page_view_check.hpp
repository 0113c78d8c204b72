// Whether the page's view can come up, decided in the order that keeps a
// view that cannot from taking the program down: the system webview is
// asked whether it can be used at all before anything is created, its data
// folder is made sure of before the webview is started in it, and the
// created control is checked. A view that cannot show the page leaves the
// tray working and tells the user why, in the window and in a message.
#pragma once

#include <string>

namespace velmora::shell {

// Where the WebView2 Runtime is offered for download.
inline constexpr const char* WEBVIEW2_DOWNLOAD_URL = "https://developer.microsoft.com/microsoft-edge/webview2/";

// The steps of one system webview, played by the real one in the program
// and by fakes in tests.
class PageViewSteps {
public:
    virtual ~PageViewSteps() = default;
    // Whether the system webview can be used on this machine (its runtime
    // is installed and found).
    virtual bool available() = 0;
    // Makes sure the webview's data folder exists and can be written; empty
    // when it can, else what went wrong.
    virtual std::string prepare_data_folder() = 0;
    // Creates the view; whether the control came up.
    virtual bool create() = 0;
};

enum class PageViewProblem { none, no_runtime, data_folder, not_created, no_webview };

struct PageViewStart {
    PageViewProblem problem = PageViewProblem::none;
    std::string detail;  // for the log
};

// Runs the steps in order, stopping at the first that fails.
PageViewStart start_page_view(PageViewSteps& steps);

// The log line and the user's text for a problem (none: empty texts).
std::string page_view_log_text(const PageViewStart& start);
std::string page_view_user_text(PageViewProblem problem);

}  // namespace velmora::shell
