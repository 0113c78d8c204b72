/*
 * Reports no system proxy settings, whatever string is passed.
 */
#include "platform/system_proxy.hpp"

namespace velmora::platform {

std::optional<http::WindowsProxySettings> system_proxy_settings(const std::string&) { return std::nullopt; }

}  // namespace velmora::platform
