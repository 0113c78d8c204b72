// Where the page's view may go: only the app's own origin stays in the
// view; what the user asked for outside goes to the system's handler; the
// rest is refused.
#include <gtest/gtest.h>

#include "main/navigation_rule.hpp"

namespace velmora::shell {
namespace {

TEST(NavigationRule, OnlyTheAppsOwnOriginStaysInTheView) {
    using N = Navigation;
    struct Case {
        const char* url;
        bool user;
        N expected;
    };
    const Case edge[] = {
        {"https://velmora.localhost/index.html", false, N::stay},
        {"https://velmora.localhost/", false, N::stay},
        {"https://velmora.localhost", false, N::stay},
        {"https://velmora.localhost/index.html?tab=plugins#account", false, N::stay},
        {"HTTPS://VELMORA.LOCALHOST/index.html", false, N::stay},
        {"https://velmora.localhost:443/index.html", false, N::stay},
        {"https://velmora.localhost:0443/", false, N::stay},
        // Another port, scheme or host is another origin.
        {"https://velmora.localhost:8443/index.html", true, N::open_outside},
        {"https://velmora.localhost:8443/index.html", false, N::refuse},
        {"http://velmora.localhost/index.html", false, N::refuse},
        {"https://velmora.localhost.example/", false, N::refuse},
        {"https://evil.velmora.localhost/", false, N::refuse},
        {"https://velmora.localhost./", false, N::refuse},
        // User information: the host is what follows the @.
        {"https://velmora.localhost@evil.example/", false, N::refuse},
        {"https://velmora.localhost@evil.example/", true, N::refuse},
        {"https://user:pw@velmora.localhost/", false, N::refuse},
        {"https://velmora.localhost\\@evil.example/", true, N::refuse},
        {"https://evil.example/#@velmora.localhost/", false, N::refuse},
        {"https://velmora%2elocalhost/", false, N::refuse},
        // An outside address the user clicked goes to the browser; one a
        // script or a redirect chose does not.
        {"https://velmora.example/pricing", true, N::open_outside},
        {"http://velmora.example/", true, N::open_outside},
        {"https://velmora.example/pricing", false, N::refuse},
        {"mailto:support@velmora.example", true, N::open_outside},
        {"tel:4001234567", true, N::open_outside},
        {"mailto:support@velmora.example", false, N::refuse},
        // Documents that are no page of the app, and schemes no browser
        // should be handed.
        {"about:blank", false, N::refuse},
        {"about:blank", true, N::refuse},
        {"data:text/html,<script>alert(1)</script>", true, N::refuse},
        {"javascript:alert(document.cookie)", true, N::refuse},
        {"file:///C:/Windows/win.ini", true, N::refuse},
        {"ms-settings:privacy", true, N::refuse},
        {"velmora://localhost/index.html", true, N::refuse},
        {"", true, N::refuse},
        {"index.html", true, N::refuse},
        {"https://", true, N::refuse},
        {"https://velmora.localhost:99x/", false, N::refuse},
    };
    for (const auto& c : edge) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(top_level_navigation(c.url, "https://velmora.localhost", c.user), c.expected);
    }
    // The WebKitGTK view's own scheme.
    const Case gtk[] = {
        {"velmora://localhost/index.html", false, N::stay},
        {"VELMORA://LOCALHOST/index.html", false, N::stay},
        {"velmora://localhost.evil/index.html", false, N::refuse},
        {"https://velmora.localhost/index.html", false, N::refuse},
        {"velmora://localhost/index.html#account", false, N::stay},
        {"velmora://localhost/index.html?doc=2", true, N::stay},
        {"velmora://localhost", false, N::stay},
        {"velmora://localhostx/", false, N::refuse},
        {"velmora://localhost@evil.example/", true, N::refuse},
        {"https://velmora.example/", true, N::open_outside},
        {"https://velmora.example/help", false, N::refuse},
        {"file:///etc/passwd", true, N::refuse},
        {"about:srcdoc", false, N::refuse},
    };
    for (const auto& c : gtk) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(top_level_navigation(c.url, "velmora://localhost", c.user), c.expected);
    }
}

TEST(NavigationRule, AnAddressOriginIsItsSchemeHostAndPortInLowerCase) {
    EXPECT_EQ(address_origin("HTTPS://Velmora.Localhost:443/a?b#c"), "https://velmora.localhost");
    EXPECT_EQ(address_origin("http://127.0.0.1:80/"), "http://127.0.0.1");
    EXPECT_EQ(address_origin("http://[::1]:8080/x"), "http://[::1]:8080");
    EXPECT_EQ(address_origin("http://[::1/x"), "");
    EXPECT_EQ(address_origin("https://a b/"), "");
    EXPECT_EQ(address_origin("about:blank"), "");
}

}  // namespace
}  // namespace velmora::shell
