// Claude Desktop's organisation plugin folder, where each plugin has a folder
// of its own. Writing there needs administrator rights.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/environment.hpp"

namespace velmora::platform {

// The folder as Windows names it; the elevated extraction script names it so.
inline constexpr const char* ORG_PLUGINS_WINDOWS_PATH = "C:\\Program Files\\Claude\\org-plugins";

// Where the folder is on this system. Windows: the fixed path above, not
// derived from the environment. Linux development host: "Program Files/
// Claude/org-plugins" under $VELMORA_WINHOST_HOME, where the stand-ins keep
// the Windows side; nothing when that is not set.
std::optional<std::filesystem::path> org_plugins_folder(const Environment& env);

}  // namespace velmora::platform
