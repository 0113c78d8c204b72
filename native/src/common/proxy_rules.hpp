// The system's proxy settings as Windows keeps them, turned into what libcurl
// is given for one request. Windows writes the proxy and its bypass list in
// the form of the Internet settings dialog; libcurl wants one proxy address
// and a comma-separated list of hosts. Pure text work, the same on every
// system; the platform layer reads the settings (platform/system_proxy.hpp).
#pragma once

#include <string>
#include <string_view>

namespace velmora::http {

// The settings for one request, in Windows' own words.
struct WindowsProxySettings {
    // Empty: straight to the server. Else one proxy for every protocol
    // ("proxy:8080", "http://proxy:8080") or one per protocol
    // ("http=proxy:80;https=proxy:443;socks=proxy:1080"); lists separated by
    // ";" or blanks, the first usable entry counts.
    std::string proxy;
    // Hosts reached directly: "*.corp.example;10.*;<local>" (";", "," or
    // blanks between entries; "*" matches any text; "<local>" is every host
    // name without a dot).
    std::string bypass;
};

// What libcurl gets: CURLOPT_PROXY and CURLOPT_NOPROXY.
struct CurlProxy {
    std::string proxy;    // a full proxy address; empty: straight to the server
    std::string noproxy;  // hosts libcurl reaches directly (after a redirect to them)

    bool operator==(const CurlProxy&) const = default;
};

// The proxy for a request to `url` (http or https). The bypass list is
// matched against the request's own host exactly as Windows matches it (a
// bypassed host gets no proxy at all); the entries libcurl can express are
// passed on as its no-proxy list, for the hosts a redirect leads to.
CurlProxy curl_proxy_for(const WindowsProxySettings& settings, std::string_view url);

}  // namespace velmora::http
