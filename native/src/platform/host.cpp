/*
 * Creates the system services that a SystemHost owns, and holds the fallback secret store that
 * answers every call with an error.
 */
#include "platform/host.hpp"

namespace velmora::platform {

namespace {

class UnavailableSecrets final : public SecretStore {
public:
    Result<std::optional<std::string>> read(std::string_view) override { return err(text); }
    Status write(std::string_view, std::string_view) override { return err(text); }
    Result<bool> remove(std::string_view) override { return err(text); }

private:
    const std::string text = "no secret store is available";
};

}  // namespace

SecretStore& unavailable_secret_store() {
    static UnavailableSecrets store;
    return store;
}

// The Host made by host() only refers to these objects, so the SystemHost must outlive it and its
// copies.
SystemHost::SystemHost()
    : runner_(make_system_runner()),
      folders_(make_system_folders()),
      env_(make_system_environment()),
      elevation_(make_system_elevation()),
      credentials_(make_system_credential_store()),
      secrets_(make_system_secret_store()) {}

}  // namespace velmora::platform
