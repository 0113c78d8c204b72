/*
 * Gives one fixed folder for organization plugins, whatever the environment passed in holds.
 */
#include "platform/org_plugins.hpp"

namespace velmora::platform {

std::optional<std::filesystem::path> org_plugins_folder(const Environment&) {
    return std::filesystem::path(L"C:\\Program Files\\Claude\\org-plugins");
}

}  // namespace velmora::platform
