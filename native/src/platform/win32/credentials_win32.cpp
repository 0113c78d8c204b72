// Generic credentials of the Windows Credential Manager for the current
// user: the secret as UTF-16LE text without a terminating zero, enterprise
// persistence, no flags, an empty target alias.
#include "platform/credentials.hpp"
#include "platform/win32/generic_credentials.hpp"

namespace velmora::platform {
namespace {

class CredentialManagerStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> read(const CredentialEntry& entry) override {
        return win32::read_generic_credential(win32::widen(entry.target));
    }

    Status write(const CredentialEntry& entry, std::string_view secret) override {
        return win32::write_generic_credential(win32::widen(entry.target), win32::widen(entry.user),
                                               win32::widen(entry.comment), secret, CRED_PERSIST_ENTERPRISE);
    }

    Result<bool> remove(const CredentialEntry& entry) override {
        return win32::remove_generic_credential(win32::widen(entry.target), "credential");
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() { return std::make_unique<CredentialManagerStore>(); }

}  // namespace velmora::platform
