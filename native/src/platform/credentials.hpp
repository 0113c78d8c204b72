// The system's credential store: generic credentials of the Windows
// Credential Manager, the Secret Service (libsecret) on Linux. A credential
// is named by its target name and carries a user name and a secret text.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velmora::platform {

// A handle on one credential; nothing is read or written by making it.
struct CredentialEntry {
    std::string target;
    std::string user;
    std::string comment;  // shown by the store's own tools
};

// The Windows store holds at most 2560 bytes of secret (1280 UTF-16 code
// units); every body refuses longer secrets so the program behaves alike on
// every system.
inline constexpr std::size_t MAX_SECRET_UTF16_UNITS = 1280;

// UTF-16 code units of a UTF-8 text (invalid bytes count one unit each).
std::size_t utf16_units(std::string_view utf8);

// The store's refusal of an over-long secret, or nothing when it fits.
std::optional<std::string> secret_too_long(std::string_view secret);

// Checks the names against the store's limits.
Result<CredentialEntry> make_credential_entry(std::string target, std::string user, std::string comment);

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The secret, nothing when no such credential exists (or its secret is
    // not valid text), or the store's error.
    virtual Result<std::optional<std::string>> read(const CredentialEntry& entry) = 0;
    // Creates or replaces the credential.
    virtual Status write(const CredentialEntry& entry, std::string_view secret) = 0;
    // True when a credential was deleted, false when there was none.
    virtual Result<bool> remove(const CredentialEntry& entry) = 0;
};

std::unique_ptr<CredentialStore> make_system_credential_store();

// A store that answers every call with an error; the default of a Host that
// was given none.
CredentialStore& unavailable_credential_store();

}  // namespace velmora::platform
