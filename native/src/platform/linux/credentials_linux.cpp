// Credentials in the Secret Service (GNOME Keyring, KWallet) through
// libsecret. An item carries the target name and the user name as
// attributes, the comment as its label and the secret as UTF-8 text; items
// are found by target name, as the Windows store finds its credentials.
#include "platform/credentials.hpp"
#include "platform/linux/secret_service_linux.hpp"

namespace velmora::platform {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = secret_service::string_schema("com.velmora.tray.Credential", {"target", "user"});
    return &s;
}

class SecretServiceStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> read(const CredentialEntry& entry) override {
        return secret_service::lookup(schema(), "target", entry.target);
    }

    Status write(const CredentialEntry& entry, std::string_view secret) override {
        const std::string label = entry.comment.empty() ? entry.target : entry.comment + " (" + entry.target + ")";
        return secret_service::store(schema(), label, secret, "target", entry.target.c_str(), "user",
                                     entry.user.c_str());
    }

    Result<bool> remove(const CredentialEntry& entry) override {
        return secret_service::clear(schema(), "target", entry.target);
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace velmora::platform
