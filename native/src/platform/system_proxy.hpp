// The system's proxy settings for one request.
#pragma once

#include <optional>
#include <string>

#include "common/proxy_rules.hpp"

namespace velmora::platform {

// Windows: the user's Internet settings as WinHTTP reads them. With automatic
// detection or a configuration script, their answer for this address, else
// (or when that fails) the proxy and bypass list set by hand; settings that
// cannot be read mean no proxy. Linux: nothing, so that libcurl follows the
// *_proxy variables of the environment itself.
std::optional<http::WindowsProxySettings> system_proxy_settings(const std::string& url);

}  // namespace velmora::platform
