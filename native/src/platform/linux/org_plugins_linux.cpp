/*
 * Places the folder under VELMORA_WINHOST_HOME; an empty value counts as unset, and existence is
 * not checked.
 */
#include "platform/org_plugins.hpp"

namespace velmora::platform {

std::optional<std::filesystem::path> org_plugins_folder(const Environment& env) {
    auto home = env.get("VELMORA_WINHOST_HOME");
    if (!home || home->empty()) return std::nullopt;
    return std::filesystem::path(*home) / "Program Files" / "Claude" / "org-plugins";
}

}  // namespace velmora::platform
