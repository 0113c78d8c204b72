// The two halves of the check that a stored session outlives the Wine
// session, run by session_restart.sh in a private Wine prefix whose
// wineserver ends between them (Wine's equivalent of logging off):
//   write  stores a session through the program's own functions, and a
//          control credential with CRED_PERSIST_SESSION;
//   read   finds the session again, and not the control.
// Prints what it finds; exits 0 when everything is as expected.
#include <windows.h>
#include <wincred.h>

#include <cstdio>
#include <string>

#include "account/session.hpp"
#include "platform/host.hpp"

namespace {

constexpr const wchar_t* CONTROL_TARGET = L"velmora-restart-control.Velmora-Test";
constexpr const char* TOKEN = "tok-令牌-😀-restart";
constexpr const char* USER_ID = "u-restart-42";

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
}

bool control_exists() {
    PCREDENTIALW c = nullptr;
    if (!CredReadW(CONTROL_TARGET, CRED_TYPE_GENERIC, 0, &c)) return false;
    CredFree(c);
    return true;
}

DWORD token_persistence() {
    PCREDENTIALW c = nullptr;
    if (!CredReadW(L"access_token.Velmora-Tray", CRED_TYPE_GENERIC, 0, &c)) return 0;
    const DWORD persist = c->Persist;
    CredFree(c);
    return persist;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    using namespace velmora;
    const std::wstring phase = argc > 1 ? argv[1] : L"";
    platform::SystemHost system;
    auto host = system.host();

    if (phase == L"write") {
        check(account::save_access_token(host, TOKEN).ok(), "the token is stored");
        account::save_user_id(host, USER_ID);
        wchar_t blob[] = L"gone-after-logoff";
        CREDENTIALW c{};
        c.Type = CRED_TYPE_GENERIC;
        c.TargetName = const_cast<wchar_t*>(CONTROL_TARGET);
        c.UserName = const_cast<wchar_t*>(L"control");
        c.CredentialBlobSize = sizeof blob - sizeof(wchar_t);
        c.CredentialBlob = reinterpret_cast<LPBYTE>(blob);
        c.Persist = CRED_PERSIST_SESSION;
        check(CredWriteW(&c, 0), "the control credential (session persistence) is stored");
        check(control_exists(), "the control credential reads back in this Wine session");
        check(token_persistence() == CRED_PERSIST_ENTERPRISE, "the token is stored with enterprise persistence");
    } else if (phase == L"read") {
        check(account::load_access_token(host) == std::optional<std::string>(TOKEN),
              "the token is still stored after the Wine session ended");
        check(account::load_user_id(host) == std::optional<std::string>(USER_ID),
              "the user id is still stored after the Wine session ended");
        check(token_persistence() == CRED_PERSIST_ENTERPRISE, "the token still has enterprise persistence");
        check(!control_exists(), "the control credential (session persistence) ended with the Wine session");
    } else {
        std::printf("usage: velmora-win-session-restart write|read\n");
        return 2;
    }
    return failures ? 1 : 0;
}
