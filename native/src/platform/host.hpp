// The operating-system services that core code receives by parameter. The
// program passes the system's own; tests pass fakes, temp folders and
// loopback endpoints.
#pragma once

#include <memory>

#include "platform/child.hpp"
#include "platform/elevation.hpp"
#include "platform/credentials.hpp"
#include "platform/environment.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/secret_store.hpp"

namespace velmora::platform {

struct Host {
    ProcessRunner& runner;
    const Folders& folders;
    const Environment& env;
    Elevation& elevation;
    CredentialStore& credentials = unavailable_credential_store();
    SecretStore& secrets = unavailable_secret_store();
    // Long-lived children with piped streams (the bot bridge).
    ChildSpawner& children = system_child_spawner();
};

// Owns the system's implementations of every service.
class SystemHost {
public:
    SystemHost();
    Host host() { return Host{*runner_, *folders_, *env_, *elevation_, *credentials_, *secrets_}; }

private:
    std::unique_ptr<ProcessRunner> runner_;
    std::unique_ptr<Folders> folders_;
    std::unique_ptr<Environment> env_;
    std::unique_ptr<Elevation> elevation_;
    std::unique_ptr<CredentialStore> credentials_;
    std::unique_ptr<SecretStore> secrets_;
};

}  // namespace velmora::platform
