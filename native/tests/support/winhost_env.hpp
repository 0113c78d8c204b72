// Puts the Windows stand-ins first on PATH with a fresh state folder for the
// life of one test, and restores the environment afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace velmora::testing {

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

inline std::string path_with_winhost() {
    const char* path = std::getenv("PATH");
    return std::string(VELMORA_WINHOST_DIR) + ":" + (path ? path : "/usr/bin:/bin");
}

struct WinhostEnv {
    TempDir home;
    ScopedEnv path{"PATH", path_with_winhost()};
    ScopedEnv winhost_home{"VELMORA_WINHOST_HOME", home.path().string()};
};

}  // namespace velmora::testing
