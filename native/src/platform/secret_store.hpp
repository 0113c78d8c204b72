// A protected per-user store for the program's own secrets (the bot's app
// secret, an API key given in the bot settings), kept out of the plain
// settings files. A secret is found by a short name of the program's own.
// Linux: the Secret Service (libsecret) under a schema of its own; Windows:
// generic credentials of the Credential Manager for the current user.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velmora::platform {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The secret, nothing when none is stored under the name, or the store's
    // error.
    virtual Result<std::optional<std::string>> read(std::string_view name) = 0;
    // Creates or replaces the secret.
    virtual Status write(std::string_view name, std::string_view secret) = 0;
    // True when a secret was removed, false when there was none.
    virtual Result<bool> remove(std::string_view name) = 0;
};

std::unique_ptr<SecretStore> make_system_secret_store();

// A store that answers every call with an error; the default of a Host that
// was given none.
SecretStore& unavailable_secret_store();

}  // namespace velmora::platform
