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
    // The variable's value (UTF-8), or nothing when it is not set. A value
    // that is not valid Unicode comes back as text that is not valid UTF-8
    // (its raw bytes on Linux; on Windows an unpaired surrogate in the form
    // UTF-8 would give its code point), so callers can refuse it.
    virtual std::optional<std::string> get(std::string_view name) const = 0;
};

std::unique_ptr<Environment> make_system_environment();

}  // namespace velmora::platform
