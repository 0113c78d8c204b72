#include "commands/shell_commands.hpp"

#include <cstdint>
#include <filesystem>

#include "account/claude_settings.hpp"
#include "common/settings.hpp"
#include "common/text.hpp"

namespace velmora::commands {

std::string changelog_notes(std::string_view changelog, std::string_view version) {
    const std::string heading = "## v" + std::string(version);
    std::string taken;
    bool found = false;
    std::string_view rest = changelog;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!found) {
            found = trim(line) == heading;
            continue;
        }
        if (line.size() >= 4 && line.starts_with("## v")) break;
        taken += line;
        taken += '\n';
    }
    const auto notes = trim(taken);
    if (notes.empty()) return "（未找到 v" + std::string(version) + " 的更新日志）";
    return std::string(notes);
}

namespace {

// One UTF-8 code point at the start of s: its value and length (an invalid
// byte counts as one code point of its own).
std::pair<std::uint32_t, std::size_t> code_point(std::string_view s) {
    const auto c = static_cast<unsigned char>(s[0]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (len > s.size()) len = 1;
    std::uint32_t v = len == 1 ? c : c & (0xFF >> (len + 1));
    for (std::size_t i = 1; i < len; ++i) v = (v << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return {v, len};
}

bool is_white(std::uint32_t v) {
    return v == 0x85 || v == 0xA0 || v == 0x1680 || (v >= 0x2000 && v <= 0x200A) || v == 0x2028 || v == 0x2029 ||
           v == 0x202F || v == 0x205F || v == 0x3000;
}

// A word character: ASCII letters, digits and "_"; beyond ASCII, anything but
// white space and the general punctuation block counts (letters and digits of
// every script are word characters).
bool is_word(std::uint32_t v) {
    if (v < 0x80) return (v >= 'a' && v <= 'z') || (v >= 'A' && v <= 'Z') || (v >= '0' && v <= '9') || v == '_';
    if (is_white(v)) return false;
    if (v >= 0x2000 && v <= 0x206F) return false;
    if (v >= 0x3000 && v <= 0x303F) return v >= 0x3005 && v <= 0x3007;  // CJK punctuation, except 々〆〇
    if (v >= 0xFF00 && v <= 0xFF0F) return false;                       // full-width punctuation
    return v != 0xFFFD;
}

}  // namespace

bool url_in_shell_scope(std::string_view url) {
    static constexpr std::string_view schemes[] = {"mailto:", "tel:", "http://", "https://"};
    for (auto scheme : schemes) {
        if (!url.starts_with(scheme)) continue;
        std::string_view rest = url.substr(scheme.size());
        if (rest.empty()) return false;
        auto [first, len] = code_point(rest);
        if (!is_word(first)) return false;
        rest.remove_prefix(len);
        // ".+" right after: one more character that is not a line feed.
        return !rest.empty() && rest[0] != '\n';
    }
    return false;
}

Result<Json> app_get_version(Context&, const Args&) { return Json(VERSION); }

Result<Json> app_get_changelog(Context&, const Args&) { return Json(changelog_notes(embedded_changelog(), VERSION)); }

Result<Json> god_mode_unlock(Context& ctx, const Args&) {
    // The whole policy key, every value in it.
    (void)ctx.host.runner.run("reg", {"delete", account::POLICY_KEY, "/f"});
    // Both libraries: the gateway entry may sit in either, or in both.
    for (const auto& dir : account::config_library_dirs(ctx.host.env)) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    return Json(UNLOCK_ANSWER);
}

Result<Json> is_admin(Context& ctx, const Args&) {
    auto run = ctx.host.runner.run("net", {"session"});
    return Json(run && run->exit_code == 0);
}

Status open_in_shell(const platform::Host& host, const std::string& url) {
    if (!url_in_shell_scope(url)) return err("url not allowed on the configured scope: " + url);
    return host.runner.start_detached("rundll32", {"url.dll,FileProtocolHandler", url});
}

Result<Json> open_external(Context& ctx, const Args& args) {
    if (auto opened = open_in_shell(ctx.host, args.text("url")); !opened) return err(opened.error());
    return Json(nullptr);
}

}  // namespace velmora::commands
