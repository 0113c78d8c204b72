#include "main/navigation_rule.hpp"

#include <cctype>

namespace velmora::shell {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool scheme_char(char c, bool first) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) return true;
    return !first && (std::isdigit(u) || c == '+' || c == '-' || c == '.');
}

// The scheme of an absolute address, lower case; empty when it has none.
std::string scheme_of(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    for (std::size_t i = 0; i < colon; ++i)
        if (!scheme_char(url[i], i == 0)) return {};
    return lower(url.substr(0, colon));
}

}  // namespace

std::string address_origin(std::string_view url) {
    const std::string scheme = scheme_of(url);
    if (scheme.empty()) return {};
    std::string_view rest = url.substr(scheme.size() + 1);
    if (rest.substr(0, 2) != "//") return {};
    rest.remove_prefix(2);
    // The authority ends at the path, query or fragment. A backslash ends it
    // too for a browser (http and https), so one anywhere in it is refused
    // rather than guessed at.
    const auto end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    if (authority.empty()) return {};
    for (char c : authority) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '\\' || c == '@' || c == '%') return {};
    }
    std::string_view host = authority, port;
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return {};
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return {};
            port = after.substr(1);
        }
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return {};
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return {};
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    if (port.size() > 5) return {};
    if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) port = {};
    std::string origin = scheme + "://" + lower(host);
    if (!port.empty()) origin += ":" + std::string(port);
    return origin;
}

Navigation top_level_navigation(std::string_view url, std::string_view origin, bool user_asked) {
    const std::string own = address_origin(origin);
    const std::string target = address_origin(url);
    if (!own.empty() && target == own) return Navigation::stay;
    if (!user_asked) return Navigation::refuse;
    // What the user may open outside: addresses the browser or mail program
    // shows. The shell-open scope checks them once more.
    const std::string scheme = scheme_of(url);
    if (scheme == "https" || scheme == "http") return target.empty() ? Navigation::refuse : Navigation::open_outside;
    if (scheme == "mailto" || scheme == "tel") return Navigation::open_outside;
    return Navigation::refuse;
}

}  // namespace velmora::shell
