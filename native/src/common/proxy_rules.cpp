/*
 * Turns the proxy and bypass texts into libcurl's two strings by way of small parsed forms. The
 * URL becomes a Target, the proxy list yields one address for its scheme, and the bypass list
 * becomes rules. Those rules are used twice: first to decide whether this request goes direct,
 * then, where libcurl has an equivalent, to build the no-proxy list. Parsers return nullopt for
 * text they can't use; a bad list entry is passed over, while a bad URL gives an empty result,
 * meaning no proxy. No state is kept between calls.
 */
#include "common/proxy_rules.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace velmora::http {
namespace {

// Changes ASCII letters only, so the result doesn't depend on the locale and bytes of UTF-8 text
// pass through untouched.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<int> port_number(std::string_view s) {
    // The five-character cap keeps stoi from overflowing and throwing. Leading zeros count towards
    // it: "00080" is 80, "000080" is refused.
    if (!is_digits(s) || s.size() > 5) return std::nullopt;
    const int n = std::stoi(std::string(s));
    if (n < 1 || n > 65535) return std::nullopt;
    return n;
}

// The entries of a Windows list: separated by ";", "," (bypass lists only) or
// white space.
std::vector<std::string_view> entries(std::string_view list, bool comma) {
    // The pieces are views into the list, so its text must outlive them. Runs of separators yield
    // no empty entries: "a;; b" gives "a" and "b".
    std::vector<std::string_view> out;
    std::size_t i = 0;
    auto separator = [comma](char c) {
        return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || (comma && c == ',');
    };
    while (i < list.size()) {
        while (i < list.size() && separator(list[i])) ++i;
        const std::size_t start = i;
        while (i < list.size() && !separator(list[i])) ++i;
        if (i > start) out.push_back(list.substr(start, i - start));
    }
    return out;
}

// "host", "host:port", "[v6]", "[v6]:port"; the host without brackets.
struct HostPort {
    std::string host;
    std::string port;  // empty when none is given
    bool bracketed = false;
};

std::optional<HostPort> split_host_port(std::string_view s) {
    HostPort hp;
    if (!s.empty() && s.front() == '[') {
        const auto close = s.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        hp.host = std::string(s.substr(1, close - 1));
        hp.bracketed = true;
        std::string_view rest = s.substr(close + 1);
        if (!rest.empty()) {
            // After the closing bracket only a port may follow: "[::1]:80" splits, "[::1]80" is
            // refused.
            if (rest.front() != ':') return std::nullopt;
            hp.port = std::string(rest.substr(1));
        }
        return hp;
    }
    const auto colon = s.find(':');
    // Exactly one colon marks a port. "proxy:8080" splits in two, while "fe80::1" has more than
    // one and stays whole as the host. "proxy:" leaves the port empty, the same as none written.
    if (colon != std::string_view::npos && s.find(':', colon + 1) == std::string_view::npos) {
        hp.host = std::string(s.substr(0, colon));
        hp.port = std::string(s.substr(colon + 1));
    } else {
        hp.host = std::string(s);  // a name, or an IPv6 address written without brackets
    }
    return hp;
}

// --- the address asked for ---------------------------------------------------

struct Target {
    std::string scheme;
    std::string host;  // lower case, IPv6 without brackets
    int port = 0;
    bool ip_literal = false;
};

// Four dot-separated groups of one to three digits. The loop runs while i <= size so that an empty
// last group is seen too: "1.2.3." fails on it instead of passing as three groups.
bool is_ipv4(std::string_view host) {
    int parts = 0;
    std::size_t i = 0;
    while (i <= host.size()) {
        const auto dot = std::min(host.find('.', i), host.size());
        if (!is_digits(host.substr(i, dot - i)) || dot - i > 3) return false;
        ++parts;
        i = dot + 1;
    }
    return parts == 4;
}

std::optional<Target> parse_target(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    Target t;
    t.scheme = lower(url.substr(0, sep));
    std::string_view rest = url.substr(sep + 3);
    // The authority is cut off before the user part is looked for, so an "@" in the path or query
    // can't be taken for the end of a user name.
    rest = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    auto hp = split_host_port(rest);
    if (!hp || hp->host.empty()) return std::nullopt;
    t.host = lower(hp->host);
    // A fully qualified "host.example." must match the same rules as "host.example".
    if (!t.host.empty() && t.host.back() == '.') t.host.pop_back();
    if (!hp->port.empty()) {
        auto p = port_number(hp->port);
        if (!p) return std::nullopt;
        t.port = *p;
    } else {
        t.port = t.scheme == "https" ? 443 : 80;
    }
    // Covers IPv6 with or without brackets as well as dotted IPv4; the <local> rule needs this.
    t.ip_literal = hp->bracketed || t.host.find(':') != std::string::npos || is_ipv4(t.host);
    return t;
}

// --- the proxy ------------------------------------------------------------------

bool host_chars_ok(std::string_view host, bool bracketed) {
    if (host.empty()) return false;
    return std::all_of(host.begin(), host.end(), [bracketed](char c) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // Neither "@" nor "*" is accepted, so an entry with a user name or a wildcard is refused.
        // ":" and "%" (an IPv6 zone) are allowed only inside brackets.
        return alnum || c == '.' || c == '-' || c == '_' || (bracketed && (c == ':' || c == '%'));
    });
}

// One server of the list as a full libcurl proxy address, with the port
// Windows assumes when none is written (libcurl would assume 1080).
std::optional<std::string> proxy_address(std::string_view server, bool socks_entry) {
    std::string scheme = socks_entry ? "socks4" : "http";
    if (const auto sep = server.find("://"); sep != std::string_view::npos) {
        const std::string given = lower(server.substr(0, sep));
        static constexpr std::string_view kKnown[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
        // A bare "socks" means version 4 here, as it does for a "socks=" entry without a scheme.
        // Any scheme outside the list makes the entry unusable.
        if (given == "socks") scheme = "socks4";
        else if (std::find(std::begin(kKnown), std::end(kKnown), given) != std::end(kKnown)) scheme = given;
        else return std::nullopt;
        server = server.substr(sep + 3);
    }
    server = server.substr(0, std::min(server.find('/'), server.size()));
    auto hp = split_host_port(server);
    if (!hp || !host_chars_ok(hp->host, hp->bracketed)) return std::nullopt;
    if (!hp->bracketed && hp->host.find(':') != std::string::npos) return std::nullopt;
    int port = scheme == "http" ? 80 : scheme == "https" ? 443 : 1080;
    if (!hp->port.empty()) {
        auto p = port_number(hp->port);
        if (!p) return std::nullopt;
        port = *p;
    }
    // The brackets removed by the split go back on, since otherwise the port would run into the
    // IPv6 address.
    const std::string host = hp->bracketed ? "[" + hp->host + "]" : hp->host;
    return scheme + "://" + lower(host) + ":" + std::to_string(port);
}

// The proxy Windows uses for a scheme: the entry for that protocol, else an
// entry for every protocol, else the SOCKS entry; none of them: direct.
std::string choose_proxy(std::string_view list, const std::string& scheme) {
    struct Entry {
        std::string protocol;  // empty: every protocol
        std::string_view server;
    };
    std::vector<Entry> all;
    for (auto e : entries(list, false)) {
        const auto eq = e.find('=');
        const auto slash = e.find_first_of(":/");
        if (eq != std::string_view::npos && (slash == std::string_view::npos || eq < slash))
            all.push_back({lower(e.substr(0, eq)), e.substr(eq + 1)});
        else
            all.push_back({"", e});
    }
    // Order of preference, with list order deciding within each pass. An entry proxy_address
    // refuses is skipped, so a later or more general one can still be chosen.
    for (const char* wanted : {scheme.c_str(), "", "socks"}) {
        for (const auto& entry : all) {
            if (entry.protocol != wanted) continue;
            if (auto address = proxy_address(entry.server, entry.protocol == "socks")) return *address;
        }
    }
    return {};
}

// --- the bypass list ------------------------------------------------------------

struct BypassRule {
    bool local = false;   // <local>
    std::string scheme;   // empty: every scheme
    std::string pattern;  // lower case, "*" matching any text
    int port = 0;         // 0: every port
};

std::optional<BypassRule> parse_rule(std::string_view text) {
    BypassRule rule;
    if (lower(text) == "<local>") {
        rule.local = true;
        return rule;
    }
    if (const auto sep = text.find("://"); sep != std::string_view::npos) {
        rule.scheme = lower(text.substr(0, sep));
        text = text.substr(sep + 3);
    }
    text = text.substr(0, std::min(text.find('/'), text.size()));
    auto hp = split_host_port(text);
    if (!hp || hp->host.empty()) return std::nullopt;
    if (!hp->port.empty()) {
        auto p = port_number(hp->port);
        if (!p) return std::nullopt;
        rule.port = *p;
    }
    rule.pattern = lower(hp->host);
    // A leading dot stands for every name below the domain: ".corp.example" becomes
    // "*.corp.example". The empty host was refused above, so front() has a character to read.
    if (rule.pattern.front() == '.') rule.pattern = "*" + rule.pattern;
    return rule;
}

// Matches the whole text, going back only to the latest "*". On a mismatch that star takes in one
// more character and matching resumes after it. With "*.corp" and "a.b.corp", the first dot
// matches but "b" isn't "c", so the star grows to "a.b" and the rest fits.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool bypassed(const BypassRule& rule, const Target& t) {
    // The literal test is needed because an IPv6 address such as "::1" has no dot either and would
    // pass for a local name.
    if (rule.local) return !t.ip_literal && t.host.find('.') == std::string::npos;
    if (!rule.scheme.empty() && rule.scheme != t.scheme) return false;
    if (rule.port != 0 && rule.port != t.port) return false;
    return wildcard_match(rule.pattern, t.host);
}

// A rule in libcurl's no-proxy form, when libcurl can say it: a plain host,
// "*.domain" as the domain (libcurl takes a name with every name under it),
// "10.*"-style address prefixes as address blocks, and "*". Rules bound to a
// scheme or a port, and other wildcards, have no such form.
std::optional<std::string> curl_form(const BypassRule& rule) {
    if (rule.local || !rule.scheme.empty() || rule.port != 0) return std::nullopt;
    const std::string& p = rule.pattern;
    if (p == "*") return p;
    if (p.find('*') == std::string::npos) return p;
    // "*.corp.example" gives "corp.example". A second star, as in "*.corp.*", rules this form out.
    if (p.rfind("*.", 0) == 0 && p.find('*', 1) == std::string::npos && p.size() > 2) return p.substr(2);
    // 10.* / 192.168.* / 172.16.5.*
    if (p.size() > 2 && p.compare(p.size() - 2, 2, ".*") == 0) {
        std::string_view head(p.data(), p.size() - 2);
        std::vector<std::string_view> octets;
        std::size_t i = 0;
        while (i <= head.size()) {
            const auto dot = std::min(head.find('.', i), head.size());
            octets.push_back(head.substr(i, dot - i));
            i = dot + 1;
        }
        // A block needs one to three fixed octets; four followed by ".*" isn't an address prefix.
        if (octets.size() > 3) return std::nullopt;
        std::string block;
        for (auto o : octets) {
            if (!is_digits(o) || o.size() > 3 || std::stoi(std::string(o)) > 255) return std::nullopt;
            block += std::string(o) + ".";
        }
        for (std::size_t k = octets.size(); k < 4; ++k) block += "0.";
        block.pop_back();
        return block + "/" + std::to_string(8 * octets.size());
    }
    return std::nullopt;
}

}  // namespace

CurlProxy curl_proxy_for(const WindowsProxySettings& settings, std::string_view url) {
    const auto target = parse_target(url);
    if (!target) return {};
    CurlProxy out;
    out.proxy = choose_proxy(settings.proxy, target->scheme);
    // With no usable proxy the request goes direct, and the bypass list has nothing to exempt.
    if (out.proxy.empty()) return {};

    std::vector<BypassRule> rules;
    for (auto e : entries(settings.bypass, true))
        if (auto rule = parse_rule(e)) rules.push_back(std::move(*rule));
    // All rules are tried here, including those bound to a scheme or port, which curl_form can't
    // express.
    for (const auto& rule : rules)
        if (bypassed(rule, *target)) return {};

    std::vector<std::string> hosts;
    for (const auto& rule : rules) {
        auto host = curl_form(rule);
        // Different rules can give the same host: "corp.example" and "*.corp.example" both become
        // "corp.example", which is listed once.
        if (host && std::find(hosts.begin(), hosts.end(), *host) == hosts.end()) hosts.push_back(*host);
    }
    for (const auto& h : hosts) out.noproxy += (out.noproxy.empty() ? "" : ",") + h;
    return out;
}

}  // namespace velmora::http
