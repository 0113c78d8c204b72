// The system webview that shows the embedded page: served from memory under
// the page scheme with the content security policy as a response header, the
// bridge script injected at document start, and page messages handed on.
#pragma once

#include <wx/window.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace velmora::shell {

struct PageHooks {
    std::string init_script;
    std::string content_security_policy;
    std::string nonce;  // fills the placeholder of index.html
    // A message from the page and the address the view shows.
    std::function<void(std::string_view message, std::string_view page_uri)> on_message;
    // Whether a request of the page that is no message to handle (the
    // channel's waiting request) passes the bridge's check: this run's key,
    // from the page.
    std::function<bool(std::string_view message, std::string_view page_uri)> accepts;
    std::function<void()> on_loaded;
    // An address the user asked the page's view to go to outside the app's
    // origin (a link they clicked): the view stays, and this opens it with
    // the system's handler within the shell-open scope.
    std::function<void(const std::string& url)> open_outside;
    // The view cannot show the page (no system webview, or one that did not
    // come up): the log line and the text for the user, at most once, maybe
    // after the view was created. The view then shows that text itself.
    std::function<void(const std::string& log_text, const std::string& user_text)> on_unavailable;
};

class PageView {
public:
    virtual ~PageView() = default;
    virtual wxWindow* window() = 0;
    // Hands one answer or event of the bridge to the page.
    virtual void deliver(const Json& message) = 0;
    virtual void load(const std::string& url) = 0;
};

std::unique_ptr<PageView> create_page_view(wxWindow* parent, PageHooks hooks);

// Where the page is served on this system, its first file, and the address
// of the bridge's request channel (empty where the webview's own message
// channel carries the page's messages).
const char* page_origin();
const char* page_url();
const char* page_channel();

// Bytes of a page file: the embedded copy, or in a development build with
// VELMORA_DEV_PAGE_ROOT set, the file of that folder. Only the page's own
// files are served.
bool page_file(std::string_view path, std::string& bytes);

}  // namespace velmora::shell
