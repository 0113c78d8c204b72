// Where the page's view may go. The page holds the bridge (and this run's
// key), so its top-level document only ever comes from the app's own
// origin: a navigation anywhere else is cancelled, and an outside address
// the user asked for (a link they clicked) goes to the system's browser
// instead, through the shell-open scope, as `open_external` does.
#pragma once

#include <string>
#include <string_view>

namespace velmora::shell {

enum class Navigation {
    stay,           // the app's own origin: the view goes there
    open_outside,   // cancelled in the view; the address goes to the system's handler
    refuse,         // cancelled, and nothing else happens
};

// The scheme, host and port of an absolute address, lower case, with the
// scheme's default port left out ("https://velmora.localhost"); empty when
// the address has no host or is not plain enough to be sure of (user
// information, a backslash or a control character in its authority,
// percent signs in its host).
std::string address_origin(std::string_view url);

// A top-level navigation to `url` in the view that shows the page at
// `origin` (page_origin()). user_asked: the user started it (a click),
// rather than a script, a redirect or the page's loading.
Navigation top_level_navigation(std::string_view url, std::string_view origin, bool user_asked);

}  // namespace velmora::shell
