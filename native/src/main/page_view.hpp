// The system webview that shows the embedded page: served from memory under
// the page scheme with the content security policy as a response header, the
// bridge script injected at document start, and page messages handed on.
#pragma once

#include <wx/window.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::shell {

struct PageHooks {
    std::string init_script;
    std::string content_security_policy;
    std::string nonce;  // fills the placeholder of index.html
    // A message from the page and the address the view shows.
    std::function<void(std::string_view message, std::string_view page_uri)> on_message;
    std::function<void()> on_loaded;
};

class PageView {
public:
    virtual ~PageView() = default;
    virtual wxWindow* window() = 0;
    // Evaluates script in the page through the webview's own backend.
    virtual void eval(const std::string& script) = 0;
    virtual void load(const std::string& url) = 0;
};

std::unique_ptr<PageView> create_page_view(wxWindow* parent, PageHooks hooks);

// Where the page is served on this system, and its first file.
const char* page_origin();
const char* page_url();

// Bytes of a page file: the embedded copy, or in a development build with
// VELMORA_DEV_PAGE_ROOT set, the file of that folder. Only the page's own
// files are served.
bool page_file(std::string_view path, std::string& bytes);

}  // namespace velmora::shell
