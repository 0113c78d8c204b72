// The process environment, read through one seam so tests can set it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

class Environment {
public:
    virtual ~Environment() = default;
    // The variable's value (UTF-8), or nothing when it is not set.
    virtual std::optional<std::string> get(std::string_view name) const = 0;
};

std::unique_ptr<Environment> make_system_environment();

}  // namespace velmora::platform
