// Secrets in the Secret Service through libsecret, under a schema of their
// own (apart from the sign-in credentials): one item per name, the name as
// its only attribute, the secret as UTF-8 text.
#include "platform/linux/secret_service_linux.hpp"
#include "platform/secret_store.hpp"

namespace velmora::platform {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = secret_service::string_schema("com.velmora.tray.Secret", {"name"});
    return &s;
}

class SecretServiceSecrets final : public SecretStore {
public:
    Result<std::optional<std::string>> read(std::string_view name) override {
        return secret_service::lookup(schema(), "name", std::string(name));
    }

    Status write(std::string_view name, std::string_view secret) override {
        const std::string n(name);
        return secret_service::store(schema(), "Velmora Tray: " + n, secret, "name", n.c_str());
    }

    Result<bool> remove(std::string_view name) override {
        return secret_service::clear(schema(), "name", std::string(name));
    }
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() { return std::make_unique<SecretServiceSecrets>(); }

}  // namespace velmora::platform
