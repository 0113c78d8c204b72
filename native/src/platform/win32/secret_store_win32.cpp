// Secrets as generic credentials of the Windows Credential Manager, kept for
// the current user on this machine only (local-machine persistence, not
// roamed). The target name is the program's prefix plus the secret's name;
// the secret is stored as UTF-16LE text without a terminating zero.
#include "platform/secret_store.hpp"
#include "platform/win32/generic_credentials.hpp"

namespace velmora::platform {
namespace {

std::wstring target_of(std::string_view name) { return win32::widen("com.velmora.tray/secret/" + std::string(name)); }

class CredentialManagerSecrets final : public SecretStore {
public:
    Result<std::optional<std::string>> read(std::string_view name) override {
        return win32::read_generic_credential(target_of(name));
    }

    Status write(std::string_view name, std::string_view secret) override {
        return win32::write_generic_credential(target_of(name), L"Velmora Tray", L"", secret,
                                               CRED_PERSIST_LOCAL_MACHINE);
    }

    Result<bool> remove(std::string_view name) override {
        return win32::remove_generic_credential(target_of(name), "secret");
    }
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() { return std::make_unique<CredentialManagerSecrets>(); }

}  // namespace velmora::platform
