// The system's proxy settings on Windows, read through WinHTTP from the
// user's Internet settings of the Wine prefix: the settings set by hand, and
// a configuration script served over loopback that Wine downloads and runs.
// Automatic detection (WPAD) is left off: it would ask the network's name
// service. Suites named User* change HKCU and run one at a time.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/proxy_rules.hpp"
#include "platform/system_proxy.hpp"
#include "windows/win_support.hpp"

namespace velmora::testing {
namespace {

const wchar_t* kConnections = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// Flags of the settings record: which of its parts are switched on.
constexpr DWORD kDirect = 0x1, kUseProxy = 0x2, kUseScript = 0x4;

void put_dword(std::string& blob, DWORD v) { blob.append(reinterpret_cast<const char*>(&v), sizeof v); }

void put_text(std::string& blob, const std::string& text) {
    put_dword(blob, static_cast<DWORD>(text.size()));
    blob += text;
}

// Writes the user's connection settings as the Internet settings dialog
// stores them: version, change counter, flags, then the proxy list, the
// bypass list and the script address, each as a length and 8-bit text.
void set_internet_settings(DWORD flags, const std::string& proxy, const std::string& bypass,
                           const std::string& script) {
    static DWORD counter = 0;
    std::string blob;
    put_dword(blob, 0x46);
    put_dword(blob, ++counter);
    put_dword(blob, flags);
    put_text(blob, proxy);
    put_text(blob, bypass);
    put_text(blob, script);
    blob.append(32, '\0');
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY,
                             reinterpret_cast<const BYTE*>(blob.data()), static_cast<DWORD>(blob.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

class UserSystemProxy : public ::testing::Test {
protected:
    void TearDown() override {
        // Back to what a fresh prefix has: no settings record at all.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kConnections, L"DefaultConnectionSettings");
    }
};

// A loopback HTTP server answering every request with one configuration
// script; it counts the requests.
class ScriptServer {
public:
    explicit ScriptServer(std::string script) : script_(std::move(script)) {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listener_, 8);
        int len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptServer() {
        closesocket(listener_);
        thread_.join();
        WSACleanup();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/proxy.pac"; }
    int requests() const { return requests_; }

private:
    void serve() {
        for (;;) {
            SOCKET s = accept(listener_, nullptr, nullptr);
            if (s == INVALID_SOCKET) return;
            std::string request;
            char buf[2048];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int n = recv(s, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            ++requests_;
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                                       "Content-Length: " + std::to_string(script_.size()) +
                                       "\r\nConnection: close\r\n\r\n" + script_;
            send(s, answer.data(), static_cast<int>(answer.size()), 0);
            shutdown(s, SD_SEND);
            while (recv(s, buf, sizeof buf, 0) > 0) {
            }
            closesocket(s);
        }
    }

    std::string script_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

using http::curl_proxy_for;
using http::CurlProxy;
using http::WindowsProxySettings;

void expect_settings(const std::optional<WindowsProxySettings>& got, const std::string& proxy,
                     const std::string& bypass) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->proxy, proxy);
    EXPECT_EQ(got->bypass, bypass);
}

TEST_F(UserSystemProxy, ProxyAndBypassListSetByHand) {
    set_internet_settings(kDirect | kUseProxy, "http=h.corp:80;https=s.corp:8443", "*.corp.example;<local>", "");
    const std::string url = "https://api.example/v1/x";
    const auto settings = platform::system_proxy_settings(url);
    expect_settings(settings, "http=h.corp:80;https=s.corp:8443", "*.corp.example;<local>");
    EXPECT_EQ(curl_proxy_for(*settings, url), (CurlProxy{"http://s.corp:8443", "corp.example"}));
    EXPECT_EQ(curl_proxy_for(*settings, "https://git.corp.example/"), CurlProxy{});
}

TEST_F(UserSystemProxy, ProxySwitchedOffIsDirectEvenWithItsAddressStillStored) {
    set_internet_settings(kDirect, "proxy.corp:8080", "<local>", "");
    const auto settings = platform::system_proxy_settings("https://api.example/");
    expect_settings(settings, "", "");
    EXPECT_EQ(curl_proxy_for(*settings, "https://api.example/"), CurlProxy{});
}

TEST_F(UserSystemProxy, ConfigurationScriptAnswersForEachAddress) {
    ScriptServer server(
        "function FindProxyForURL(url, host) {\n"
        "  if (host == \"direct.example\") return \"DIRECT\";\n"
        "  return \"PROXY pac.corp:3128; DIRECT\";\n"
        "}\n");
    // The proxy set by hand is stored but switched off: the script decides.
    set_internet_settings(kDirect | kUseScript, "manual.corp:1", "", server.url());
    const auto via = platform::system_proxy_settings("https://api.example/x");
    ASSERT_TRUE(via.has_value());
    EXPECT_EQ(curl_proxy_for(*via, "https://api.example/x").proxy, "http://pac.corp:3128") << via->proxy;
    const auto direct = platform::system_proxy_settings("https://direct.example/x");
    expect_settings(direct, "", "");
    EXPECT_GE(server.requests(), 1);
}

TEST_F(UserSystemProxy, ScriptThatCannotBeFetchedFallsBackToTheProxySetByHand) {
    std::string closed_url;
    {
        ScriptServer gone("");
        closed_url = gone.url();
    }  // nothing listens there any more
    set_internet_settings(kDirect | kUseProxy | kUseScript, "manual.corp:8080", "<local>", closed_url);
    expect_settings(platform::system_proxy_settings("https://api.example/"), "manual.corp:8080", "<local>");
}

}  // namespace
}  // namespace velmora::testing
