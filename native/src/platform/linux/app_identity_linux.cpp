/*
 * Linux has no such identity: setting it succeeds without effect, asking gives nothing.
 */
#include "platform/app_identity.hpp"

namespace velmora::platform {

Status set_app_identity(const std::string&) { return {}; }

std::optional<std::string> app_identity() { return std::nullopt; }

}  // namespace velmora::platform
