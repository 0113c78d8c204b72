// Windows' proxy settings turned into libcurl's proxy and no-proxy list.
// Runs in the native unit tier and in the Windows tier.
#include <gtest/gtest.h>

#include "common/proxy_rules.hpp"

using velmora::http::curl_proxy_for;
using velmora::http::CurlProxy;
using velmora::http::WindowsProxySettings;

namespace {

// Rows are filled by position, so order matters: the settings hold the proxy text first and the
// bypass list second, and the expected value holds the proxy first and the no-proxy list second.
// They are all plain strings, so a swapped pair still compiles.
struct Case {
    const char* what;
    WindowsProxySettings settings;
    const char* url;
    CurlProxy expected;
};

}  // namespace

namespace velmora::http {
// gtest finds this through the namespace of its argument, so it has to stay in velmora::http.
// Moved to the unnamed namespace above, it would no longer be picked up for failure messages.
void PrintTo(const CurlProxy& p, std::ostream* os) {
    *os << "{proxy \"" << p.proxy << "\", noproxy \"" << p.noproxy << "\"}";
}
}  // namespace velmora::http

TEST(ProxyRules, ProxyOfTheSettingsForEachScheme) {
    // Direct is two empty strings, and unusable settings end there as well: port 99999 is above
    // 65535, and an ftp proxy is not accepted. In a list a bad entry is only skipped, so
    // "bad!host:1;two.corp:2" yields two.corp:2.
    const Case cases[] = {
        {"no proxy set", {"", ""}, "https://api.example/x", {"", ""}},
        {"one proxy for every protocol", {"proxy.corp:8080", ""}, "https://api.example/x", {"http://proxy.corp:8080", ""}},
        {"the same for http", {"proxy.corp:8080", ""}, "http://api.example/x", {"http://proxy.corp:8080", ""}},
        {"no port: Windows' 80, not libcurl's 1080", {"proxy.corp", ""}, "https://a.example/", {"http://proxy.corp:80", ""}},
        {"written as an address", {"http://Proxy.Corp:3128/", ""}, "https://a.example/", {"http://proxy.corp:3128", ""}},
        {"an https proxy keeps its scheme and port 443", {"https://proxy.corp", ""}, "https://a.example/",
         {"https://proxy.corp:443", ""}},
        {"per protocol: https", {"http=h.corp:80;https=s.corp:8443;ftp=f.corp:21", ""}, "https://a.example/",
         {"http://s.corp:8443", ""}},
        {"per protocol: http", {"http=h.corp:80;https=s.corp:8443", ""}, "http://a.example/", {"http://h.corp:80", ""}},
        {"per protocol, none for https: direct", {"http=h.corp:80;ftp=f.corp:21", ""}, "https://a.example/", {"", ""}},
        {"per protocol, none for https but SOCKS", {"http=h.corp:80;socks=k.corp", ""}, "https://a.example/",
         {"socks4://k.corp:1080", ""}},
        {"SOCKS only, with its port", {"socks=k.corp:9050", ""}, "http://a.example/", {"socks4://k.corp:9050", ""}},
        {"protocol names in any case", {"HTTPS=s.corp:1", ""}, "https://a.example/", {"http://s.corp:1", ""}},
        {"a list: the first entry", {"one.corp:1 two.corp:2", ""}, "https://a.example/", {"http://one.corp:1", ""}},
        {"a list with an unusable first entry", {"bad!host:1;two.corp:2", ""}, "https://a.example/",
         {"http://two.corp:2", ""}},
        {"IPv6 proxy", {"[fd00::1]:8080", ""}, "https://a.example/", {"http://[fd00::1]:8080", ""}},
        {"bad port", {"proxy.corp:99999", ""}, "https://a.example/", {"", ""}},
        {"unknown scheme", {"ftp://proxy.corp:21", ""}, "https://a.example/", {"", ""}},
        {"empty per-protocol entry", {"https=", ""}, "https://a.example/", {"", ""}},
    };
    // All rows fail at this same line, so the label is what tells them apart. EXPECT rather than
    // ASSERT lets the remaining rows run.
    for (const auto& c : cases) EXPECT_EQ(curl_proxy_for(c.settings, c.url), c.expected) << c.what;
}

// A match on the URL's own host empties both strings, not just the proxy. Without a match the
// proxy is returned together with whatever part of the list libcurl can express.
TEST(ProxyRules, BypassListDecidesTheRequestsOwnHostAsWindowsDoes) {
    const std::string proxy = "proxy.corp:8080";
    const Case cases[] = {
        {"exact host", {proxy, "api.example"}, "https://api.example/v1", {"", ""}},
        {"exact host in another case", {proxy, "API.Example"}, "https://api.EXAMPLE/v1", {"", ""}},
        {"exact host does not take sub-domains", {proxy, "example"}, "https://api.example/",
         {"http://proxy.corp:8080", "example"}},
        {"*.domain: a sub-domain", {proxy, "*.corp.example"}, "https://git.corp.example/", {"", ""}},
        {"*.domain: not the domain itself", {proxy, "*.corp.example"}, "https://corp.example/",
         {"http://proxy.corp:8080", "corp.example"}},
        {".domain is *.domain", {proxy, ".corp.example"}, "https://git.corp.example/", {"", ""}},
        {"address prefix", {proxy, "10.*"}, "http://10.1.2.3:8000/", {"", ""}},
        {"address prefix, other address", {proxy, "10.*"}, "http://110.1.2.3/", {"http://proxy.corp:8080", "10.0.0.0/8"}},
        {"wildcard in the middle", {proxy, "web*.corp"}, "https://web12.corp/", {"", ""}},
        {"<local>: a name without a dot", {proxy, "<local>"}, "http://intranet/", {"", ""}},
        {"<local>: a dotted name goes through the proxy", {proxy, "<local>"}, "http://intranet.corp/",
         {"http://proxy.corp:8080", ""}},
        {"<local>: not an address", {proxy, "<local>"}, "http://[::1]:8765/", {"http://proxy.corp:8080", ""}},
        {"with a scheme: only that scheme", {proxy, "http://api.example"}, "https://api.example/",
         {"http://proxy.corp:8080", ""}},
        {"with a scheme: that scheme", {proxy, "https://api.example"}, "https://api.example/", {"", ""}},
        {"with a port: only that port", {proxy, "api.example:8443"}, "https://api.example/",
         {"http://proxy.corp:8080", ""}},
        {"with a port: the default port counts", {proxy, "api.example:443"}, "https://api.example/", {"", ""}},
        {"IPv6 host", {proxy, "[::1]"}, "http://[::1]:8765/", {"", ""}},
        {"user name in the address is not the host", {proxy, "api.example"}, "https://evil.example@api.example/",
         {"", ""}},
        {"everything", {proxy, "*"}, "https://a.example/", {"", ""}},
        {"separators ; , and blanks", {proxy, " a.example ;b.example,  c.example"}, "https://b.example/", {"", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(curl_proxy_for(c.settings, c.url), c.expected) << c.what;
}

// The request's host must match none of these entries; a match would give an empty list and leave
// nothing to check.
TEST(ProxyRules, BypassEntriesLibcurlCanSayGoToItsNoProxyList) {
    // For hosts a redirect leads to: plain names, "*.domain" as the domain,
    // address prefixes as blocks; <local>, scheme- or port-bound rules and
    // other wildcards have no libcurl form and are left out.
    const WindowsProxySettings settings{
        "proxy.corp:8080",
        "intranet.corp;*.corp.example;192.168.*;172.16.5.*;10.*;<local>;http://only-http.example;"
        "x.example:8443;web*.corp;[fd00::5];intranet.corp;300.*"};
    // Each fixed number of an address prefix adds 8 bits: "192.168.*" has two and becomes /16,
    // "172.16.5.*" has three and becomes /24. The second intranet.corp is dropped, "300.*" is no
    // address since 255 is the highest part, and the IPv6 entry loses its brackets.
    EXPECT_EQ(curl_proxy_for(settings, "https://api.example/").noproxy,
              "intranet.corp,corp.example,192.168.0.0/16,172.16.5.0/24,10.0.0.0/8,fd00::5");
}

// The proxy setting is usable here, so the direct answer comes from the URL alone: no scheme, no
// host, or a port that is 0 or not a number.
TEST(ProxyRules, AddressesThatAreNotHttpUrlsGoDirect) {
    for (const char* url : {"", "api.example", "https://", "https://:443/", "https://a.example:0/", "https://a.example:x/"})
        EXPECT_EQ(curl_proxy_for({"proxy.corp:8080", ""}, url), CurlProxy{}) << url;
}
