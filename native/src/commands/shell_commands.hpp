// The shell's own page commands: version and release notes for the footer,
// the hidden unlock, the elevation check and opening an address with the
// system's handler. All five run on the event-loop thread.
#pragma once

#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"

namespace velmora::commands {

inline constexpr const char* UNLOCK_ANSWER = "已解锁。完全退出 Claude Desktop 再启动即可看到登录页。";

// The release notes compiled into the program (CHANGELOG.md).
std::string_view embedded_changelog();

// The notes of `version` in a changelog: the lines after the heading
// "## v<version>" up to the next line starting with "## v", trimmed; the
// not-found text when there are none.
std::string changelog_notes(std::string_view changelog, std::string_view version);

// Whether the page may have the address opened: a mailto:, tel:, http:// or
// https:// address whose scheme is followed by a word character and at least
// one more character (the pattern ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+).
bool url_in_shell_scope(std::string_view url);

// Opens the address with the system's handler (rundll32's URL handler, not
// awaited) when it is in the scope above; otherwise the refusal text
// "url not allowed on the configured scope: {}". The page's shell-open and
// the open_external command both come here.
Status open_in_shell(const platform::Host& host, const std::string& url);

Result<Json> app_get_version(Context& ctx, const Args& args);
Result<Json> app_get_changelog(Context& ctx, const Args& args);
Result<Json> god_mode_unlock(Context& ctx, const Args& args);
Result<Json> is_admin(Context& ctx, const Args& args);
Result<Json> open_external(Context& ctx, const Args& args);

}  // namespace velmora::commands
