#include "main/page_navigation.hpp"

#include <string>

namespace velmora::shell {

Navigation judge_navigation(std::string_view url, std::string_view origin, bool user_asked) {
    // The view starts on the empty page before it loads the page itself.
    if (url == "about:blank") return Navigation::Stay;
    const std::string own = std::string(origin) + "/";
    // "velmora://localhost" alone is the same place as "velmora://localhost/";
    // "velmora://localhost.other/" or "velmora://localhost@other/" are not.
    if (url == origin || url.substr(0, own.size()) == own) return Navigation::Stay;
    return user_asked ? Navigation::OpenOutside : Navigation::Refuse;
}

}  // namespace velmora::shell
