// Secrets as generic credentials of the Windows Credential Manager, kept for
// the current user on this machine only (local-machine persistence, not
// roamed). The target name is the program's prefix plus the secret's name;
// the secret is stored as UTF-16LE text without a terminating zero.
#include <windows.h>
#include <wincred.h>

#include <cstring>

#include "platform/credentials.hpp"
#include "platform/secret_store.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

std::wstring target_of(std::string_view name) { return win32::widen("com.velmora.tray/secret/" + std::string(name)); }

class CredentialManagerSecrets final : public SecretStore {
public:
    Result<std::optional<std::string>> read(std::string_view name) override {
        const std::wstring target = target_of(name);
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
            value = win32::narrow_strict(w);
        }
        CredFree(cred);
        return value;
    }

    Status write(std::string_view name, std::string_view secret) override {
        if (auto too_long = secret_too_long(secret)) return err(*too_long);
        std::wstring target = target_of(name);
        std::wstring user = L"Velmora Tray";
        std::wstring blob = win32::widen(secret);
        const std::size_t bytes = blob.size() * sizeof(wchar_t);
        CREDENTIALW cred{};
        cred.Type = CRED_TYPE_GENERIC;
        cred.TargetName = target.data();
        cred.CredentialBlobSize = static_cast<DWORD>(bytes);
        cred.CredentialBlob = bytes ? reinterpret_cast<LPBYTE>(blob.data()) : nullptr;
        cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
        cred.UserName = user.data();
        if (!CredWriteW(&cred, 0)) return err(win32::error_text(GetLastError()));
        return {};
    }

    Result<bool> remove(std::string_view name) override {
        const std::wstring target = target_of(name);
        if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return true;
        const DWORD code = GetLastError();
        if (code != ERROR_NOT_FOUND) return err(win32::error_text(code));
        PCREDENTIALW still = nullptr;
        if (CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &still)) {
            CredFree(still);
            return err("the secret is still stored after deleting it failed: " + win32::error_text(code));
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() { return std::make_unique<CredentialManagerSecrets>(); }

}  // namespace velmora::platform
