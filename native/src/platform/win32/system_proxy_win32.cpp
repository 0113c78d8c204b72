#include <windows.h>
#include <winhttp.h>

#include "platform/system_proxy.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

std::string text_of(const wchar_t* w) { return w ? win32::narrow(w) : std::string(); }

struct IeConfig {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG c{};
    ~IeConfig() {
        if (c.lpszAutoConfigUrl) GlobalFree(c.lpszAutoConfigUrl);
        if (c.lpszProxy) GlobalFree(c.lpszProxy);
        if (c.lpszProxyBypass) GlobalFree(c.lpszProxyBypass);
    }
};

struct ProxyInfo {
    WINHTTP_PROXY_INFO i{};
    ~ProxyInfo() {
        if (i.lpszProxy) GlobalFree(i.lpszProxy);
        if (i.lpszProxyBypass) GlobalFree(i.lpszProxyBypass);
    }
};

// One WinHTTP session for the whole run, so that WinHTTP keeps the scripts it
// downloaded and what it found out between requests. Its time limits bound
// the script download; automatic detection has its own.
HINTERNET autoproxy_session() {
    static const HINTERNET session = [] {
        HINTERNET s = WinHttpOpen(L"Velmora", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
        if (s) WinHttpSetTimeouts(s, 5000, 5000, 5000, 5000);
        return s;
    }();
    return session;
}

// What automatic configuration says for the address: detection first, then
// the configuration script, as the Internet settings dialog orders them.
std::optional<http::WindowsProxySettings> automatic(const std::wstring& url, bool detect, const wchar_t* script_url) {
    HINTERNET session = autoproxy_session();
    if (!session) return std::nullopt;
    auto ask = [&](WINHTTP_AUTOPROXY_OPTIONS options) -> std::optional<http::WindowsProxySettings> {
        options.fAutoLogonIfChallenged = TRUE;
        ProxyInfo info;
        if (!WinHttpGetProxyForUrl(session, url.c_str(), &options, &info.i)) return std::nullopt;
        if (info.i.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !info.i.lpszProxy)
            return http::WindowsProxySettings{};
        return http::WindowsProxySettings{text_of(info.i.lpszProxy), text_of(info.i.lpszProxyBypass)};
    };
    if (detect) {
        WINHTTP_AUTOPROXY_OPTIONS options{};
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        if (auto answer = ask(options)) return answer;
    }
    if (script_url && *script_url) {
        WINHTTP_AUTOPROXY_OPTIONS options{};
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script_url;
        if (auto answer = ask(options)) return answer;
    }
    return std::nullopt;
}

}  // namespace

std::optional<http::WindowsProxySettings> system_proxy_settings(const std::string& url) {
    IeConfig ie;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&ie.c)) return http::WindowsProxySettings{};
    if (ie.c.fAutoDetect || (ie.c.lpszAutoConfigUrl && *ie.c.lpszAutoConfigUrl)) {
        if (auto answer = automatic(win32::widen(url), ie.c.fAutoDetect, ie.c.lpszAutoConfigUrl)) return answer;
    }
    return http::WindowsProxySettings{text_of(ie.c.lpszProxy), text_of(ie.c.lpszProxyBypass)};
}

}  // namespace velmora::platform
