// Generic credentials of the Windows Credential Manager for the current
// user: the secret as UTF-16LE text without a terminating zero, enterprise
// persistence, no flags, an empty target alias.
#include <windows.h>
#include <wincred.h>

#include <cstring>

#include "platform/credentials.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

class CredentialManagerStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> read(const CredentialEntry& entry) override {
        const std::wstring target = win32::widen(entry.target);
        PCREDENTIALW cred = nullptr;
        if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
            const DWORD code = GetLastError();
            if (code == ERROR_NOT_FOUND) return std::optional<std::string>();
            return err(win32::error_text(code));
        }
        std::optional<std::string> value;
        const DWORD size = cred->CredentialBlobSize;
        if (size % 2 == 0) {
            std::wstring w(size / 2, L'\0');
            if (size) std::memcpy(w.data(), cred->CredentialBlob, size);
            value = win32::narrow_strict(w);  // not valid UTF-16: no value
        }
        CredFree(cred);
        return value;
    }

    Status write(const CredentialEntry& entry, std::string_view secret) override {
        std::wstring target = win32::widen(entry.target);
        std::wstring user = win32::widen(entry.user);
        std::wstring comment = win32::widen(entry.comment);
        std::wstring blob = win32::widen(secret);
        const std::size_t bytes = blob.size() * sizeof(wchar_t);
        // The store's limit is 2560 bytes (5 * 512, as in the Windows SDK).
        // MinGW-w64's wincred.h still defines CRED_MAX_CREDENTIAL_BLOB_SIZE
        // as the old 512, which would refuse every token over 256 characters.
        if (auto too_long = secret_too_long(secret)) return err(*too_long);
        if (blob.size() > MAX_SECRET_UTF16_UNITS)
            return err("Attribute 'password' is longer than platform limit of " +
                       std::to_string(MAX_SECRET_UTF16_UNITS * 2) + " bytes");
        CREDENTIALW cred{};
        cred.Flags = 0;
        cred.Type = CRED_TYPE_GENERIC;
        cred.TargetName = target.data();
        cred.Comment = comment.empty() ? nullptr : comment.data();
        cred.CredentialBlobSize = static_cast<DWORD>(bytes);
        cred.CredentialBlob = bytes ? reinterpret_cast<LPBYTE>(blob.data()) : nullptr;
        cred.Persist = CRED_PERSIST_ENTERPRISE;
        cred.AttributeCount = 0;
        cred.Attributes = nullptr;
        cred.TargetAlias = nullptr;
        cred.UserName = user.data();
        if (!CredWriteW(&cred, 0)) return err(win32::error_text(GetLastError()));
        return {};
    }

    Result<bool> remove(const CredentialEntry& entry) override {
        const std::wstring target = win32::widen(entry.target);
        if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return true;
        const DWORD code = GetLastError();
        if (code != ERROR_NOT_FOUND) return err(win32::error_text(code));
        // Not every implementation of the store tells a refused delete from
        // a missing credential (Wine answers both with "not found"): only a
        // credential that is really gone counts as cleared, so that a
        // sign-out never reports success while the token stays stored.
        PCREDENTIALW still = nullptr;
        if (CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &still)) {
            CredFree(still);
            return err("the credential is still stored after deleting it failed: " + win32::error_text(code));
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() { return std::make_unique<CredentialManagerStore>(); }

}  // namespace velmora::platform
