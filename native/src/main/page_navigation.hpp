// Where the page may go. The page holds the bridge and this run's key, so it
// never leaves its own origin: every view cancels a navigation elsewhere.
// An address the user asked for (a link followed) is handed to the system's
// browser the way the page's shell.open is, within the shell-open scope;
// any other is refused.
#pragma once

#include <string_view>

namespace velmora::shell {

enum class Navigation {
    Stay,          // on the page's origin (or the view's empty start page): let it load
    OpenOutside,   // cancel it; the address goes to the system's browser
    Refuse,        // cancel it; nothing is opened
};

// url: where the navigation goes; origin: the page's, e.g.
// "velmora://localhost"; user_asked: a link the user followed (or a
// navigation made with a user gesture), not one made by a script or a
// redirect on its own.
Navigation judge_navigation(std::string_view url, std::string_view origin, bool user_asked);

}  // namespace velmora::shell
