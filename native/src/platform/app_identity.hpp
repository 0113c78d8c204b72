// The identity under which the system shows the program's notifications and
// groups its windows: the application identifier.
#pragma once

#include <optional>
#include <string>

#include "common/result.hpp"

namespace velmora::platform {

// Windows: makes `app_id` the process's AppUserModelID; call it before the
// first window or notification. Linux: nothing to set.
Status set_app_identity(const std::string& app_id);

// Windows: the process's AppUserModelID, nothing when none was set.
// Linux: always nothing.
std::optional<std::string> app_identity();

}  // namespace velmora::platform
