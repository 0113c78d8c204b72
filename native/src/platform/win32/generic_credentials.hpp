// Generic credentials of the Windows Credential Manager for the current user,
// shared by the session's credential store and the protected secret store:
// the secret as UTF-16LE text without a terminating zero.
#pragma once

#include <windows.h>
#include <wincred.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/credentials.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform::win32 {

// The secret, nothing when there is no such credential or its blob is not
// valid UTF-16 text.
inline Result<std::optional<std::string>> read_generic_credential(const std::wstring& target) {
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
        const DWORD code = GetLastError();
        if (code == ERROR_NOT_FOUND) return std::optional<std::string>();
        return err(error_text(code));
    }
    std::optional<std::string> value;
    const DWORD size = cred->CredentialBlobSize;
    if (size % 2 == 0) {
        std::wstring w(size / 2, L'\0');
        if (size) std::memcpy(w.data(), cred->CredentialBlob, size);
        value = narrow_strict(w);
    }
    CredFree(cred);
    return value;
}

// Writes the credential with no flags and no target alias. The size limit is
// checked first: the store's is 2560 bytes (as in the Windows SDK), while
// MinGW-w64's wincred.h still defines CRED_MAX_CREDENTIAL_BLOB_SIZE as the
// old 512, which would refuse every token over 256 characters.
inline Status write_generic_credential(const std::wstring& target, std::wstring user, std::wstring comment,
                                       std::string_view secret, DWORD persist) {
    if (auto too_long = secret_too_long(secret)) return err(*too_long);
    std::wstring name = target;
    std::wstring blob = widen(secret);
    const std::size_t bytes = blob.size() * sizeof(wchar_t);
    CREDENTIALW cred{};
    cred.Flags = 0;
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = name.data();
    cred.Comment = comment.empty() ? nullptr : comment.data();
    cred.CredentialBlobSize = static_cast<DWORD>(bytes);
    cred.CredentialBlob = bytes ? reinterpret_cast<LPBYTE>(blob.data()) : nullptr;
    cred.Persist = persist;
    cred.AttributeCount = 0;
    cred.Attributes = nullptr;
    cred.TargetAlias = nullptr;
    cred.UserName = user.data();
    if (!CredWriteW(&cred, 0)) return err(error_text(GetLastError()));
    return {};
}

// True when a credential was deleted, false when there was none. Not every
// implementation of the store tells a refused delete from a missing
// credential (Wine answers both with "not found"): only a credential that is
// really gone counts as absent, so a removal never reports success while the
// secret stays stored. `what` names the thing in that error ("credential").
inline Result<bool> remove_generic_credential(const std::wstring& target, std::string_view what) {
    if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return true;
    const DWORD code = GetLastError();
    if (code != ERROR_NOT_FOUND) return err(error_text(code));
    PCREDENTIALW still = nullptr;
    if (CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &still)) {
        CredFree(still);
        return err("the " + std::string(what) + " is still stored after deleting it failed: " + error_text(code));
    }
    return false;
}

}  // namespace velmora::platform::win32
