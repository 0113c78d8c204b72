// The session in Wine's Credential Manager: the access token and the user id
// as generic credentials, written by the session functions through the Win32
// store and read back with CredReadW/CredEnumerateW (and the other way round:
// written with CredWriteW as another program would, read by the session
// functions), so that the store body and the checks cannot agree on a wrong
// answer. The suite changes per-user state of the Wine prefix (Wine keeps its
// credentials under HKCU) and so is named User* (run one at a time).
//
// What Wine cannot show here:
// - Wine's store has no limit of its own on the secret (Windows refuses more
//   than 2560 bytes); the refusal seen below is the program's own check, made
//   before anything is written.
// - Wine keeps enterprise and local-machine credentials alike (a non-volatile
//   registry key); roaming with a domain profile does not exist under Wine.
//   What it does show: the credential carries CRED_PERSIST_ENTERPRISE, and
//   (session_restart.sh) it survives the end of the Wine session where a
//   CRED_PERSIST_SESSION credential does not.
// - Wine answers every failed delete or key opening with "not found"; the
//   refusals below are made on Wine's own registry keys of the credentials
//   (an access list, a subkey), which Windows keeps elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

// Asio (through the dispatcher's runtime) must see winsock2.h before windows.h.
#include "account/session.hpp"
#include "account/session_commands.hpp"
#include "commands/dispatcher.hpp"
#include "support/fakes.hpp"

#include <windows.h>
#include <sddl.h>
#include <wincred.h>

#include "windows/win_support.hpp"

namespace velmora::testing {
namespace {

constexpr const wchar_t* TOKEN_TARGET = L"access_token.Velmora-Tray";
constexpr const wchar_t* USER_ID_TARGET = L"logged_in_user_id.Velmora-Tray";
constexpr const char* TOO_LONG =
    "keyring set: Attribute 'password' is longer than platform limit of 2560 bytes (it takes 2562 bytes as UTF-16)";

// A credential as the Credential Manager API gives it back.
struct Stored {
    DWORD type = 0, flags = 0, persist = 0;
    std::wstring target, user, comment, alias;
    std::string blob;
};

Stored copy_of(const CREDENTIALW& c) {
    Stored s;
    s.type = c.Type;
    s.flags = c.Flags;
    s.persist = c.Persist;
    s.target = c.TargetName ? c.TargetName : L"";
    s.user = c.UserName ? c.UserName : L"";
    s.comment = c.Comment ? c.Comment : L"";
    s.alias = c.TargetAlias ? c.TargetAlias : L"";
    s.blob.assign(reinterpret_cast<const char*>(c.CredentialBlob), c.CredentialBlobSize);
    return s;
}

// The generic credential of that target, nothing when CredReadW says it
// does not exist.
std::optional<Stored> cred_read(const wchar_t* target) {
    PCREDENTIALW c = nullptr;
    if (!CredReadW(target, CRED_TYPE_GENERIC, 0, &c)) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
        return std::nullopt;
    }
    Stored s = copy_of(*c);
    CredFree(c);
    return s;
}

// Every generic credential of the service, as the Credential Manager lists it.
std::vector<Stored> listed_session_credentials() {
    std::vector<Stored> out;
    DWORD count = 0;
    PCREDENTIALW* all = nullptr;
    if (!CredEnumerateW(nullptr, 0, &count, &all)) return out;
    for (DWORD i = 0; i < count; ++i) {
        std::wstring_view t = all[i]->TargetName ? all[i]->TargetName : L"";
        if (t.ends_with(L".Velmora-Tray")) out.push_back(copy_of(*all[i]));
    }
    CredFree(all);
    std::sort(out.begin(), out.end(), [](const Stored& a, const Stored& b) { return a.target < b.target; });
    return out;
}

// A generic credential written with the API directly, as another program
// would write it.
bool cred_write_raw(const wchar_t* target, const wchar_t* user, const std::string& blob, DWORD persist) {
    CREDENTIALW c{};
    c.Type = CRED_TYPE_GENERIC;
    c.TargetName = const_cast<wchar_t*>(target);
    c.UserName = const_cast<wchar_t*>(user);
    c.CredentialBlobSize = static_cast<DWORD>(blob.size());
    c.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(blob.data()));
    c.Persist = persist;
    return CredWriteW(&c, 0);
}

// UTF-16LE bytes of a text given as UTF-16 by the compiler, independent of
// the program's own conversion.
std::string utf16le(std::u16string_view text) {
    std::string out;
    for (char16_t u : text) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Wine keeps each generic credential in a registry key of its own; an access
// list there makes the store refuse for real.
std::wstring wine_credential_key(const wchar_t* target) {
    return std::wstring(L"Software\\Wine\\Credential Manager\\Generic: ") + target;
}

void set_credential_acl(const wchar_t* target, const wchar_t* sddl) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, wine_credential_key(target).c_str(), 0, WRITE_DAC, &key), ERROR_SUCCESS)
        << "Wine keeps its credentials elsewhere than this test expects";
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd), ERROR_SUCCESS);
    LocalFree(sd);
    RegCloseKey(key);
}

void unlock_credential(const wchar_t* target) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wine_credential_key(target).c_str(), 0, WRITE_DAC, &key) != ERROR_SUCCESS)
        return;
    RegCloseKey(key);
    set_credential_acl(target, L"D:(A;;KA;;;WD)");
}

// A registry key can only be deleted once it has no subkeys: a subkey under
// Wine's key of the credential makes the store refuse to delete it.
void block_delete(const wchar_t* target) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (wine_credential_key(target) + L"\\blocker").c_str(), 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void unblock_delete(const wchar_t* target) {
    RegDeleteKeyW(HKEY_CURRENT_USER, (wine_credential_key(target) + L"\\blocker").c_str());
}

void forget(const wchar_t* target) {
    unlock_credential(target);
    unblock_delete(target);
    CredDeleteW(target, CRED_TYPE_GENERIC, 0);
}

class UserSessionStore : public ::testing::Test {
protected:
    void SetUp() override {
        forget(TOKEN_TARGET);
        forget(USER_ID_TARGET);
    }
    void TearDown() override {
        forget(TOKEN_TARGET);
        forget(USER_ID_TARGET);
    }

    // The page command, dispatched by name as the page calls it.
    Result<Json> logout() {
        static const std::vector<commands::CommandSpec> table = {
            {"account_logout", commands::Kind::Sync, {}, account::account_logout},
        };
        commands::Dispatcher dispatcher{ctx, table};
        std::optional<Result<Json>> answer;
        dispatcher.dispatch("account_logout", Json::object(), [&](Result<Json> r) { answer.emplace(std::move(r)); });
        return answer ? std::move(*answer) : Result<Json>(err("no answer"));
    }

    FakeHost fake;  // only its runner, folders, environment and elevation
    std::unique_ptr<platform::CredentialStore> store = platform::make_system_credential_store();
    platform::Host host{fake.runner, fake.folders, fake.env, fake.elevation, *store};
    NullSink sink;
    RecordingTelemetry telemetry;
    Runtime runtime{1};
    commands::Context ctx{host, builtin_settings(), runtime, sink, telemetry, commands::no_shell()};
};

TEST_F(UserSessionStore, SignInStoresTwoGenericCredentialsWithTheirDocumentedAttributes) {
    ASSERT_TRUE(Ok(account::save_access_token(host, "tok-A1")));
    account::save_user_id(host, "u-42");

    auto token = cred_read(TOKEN_TARGET);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(token->target, TOKEN_TARGET);
    EXPECT_EQ(token->user, L"access_token");
    EXPECT_EQ(token->alias, L"");
    EXPECT_EQ(token->flags, 0u);
    EXPECT_EQ(token->persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_FALSE(token->comment.empty());
    // UTF-16LE, no terminating zero.
    EXPECT_EQ(hex(token->blob), "74006f006b002d0041003100");

    auto id = cred_read(USER_ID_TARGET);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(id->user, L"logged_in_user_id");
    EXPECT_EQ(id->persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(id->flags, 0u);
    EXPECT_EQ(hex(id->blob), hex(utf16le(u"u-42")));

    // Signing in under another account replaces both; the Credential Manager
    // lists exactly the two credentials of the service.
    ASSERT_TRUE(Ok(account::save_access_token(host, "tok-B2")));
    account::save_user_id(host, "u-7");
    auto listed = listed_session_credentials();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].target, TOKEN_TARGET);
    EXPECT_EQ(listed[0].user, L"access_token");
    EXPECT_EQ(listed[0].blob, utf16le(u"tok-B2"));
    EXPECT_EQ(listed[1].target, USER_ID_TARGET);
    EXPECT_EQ(listed[1].user, L"logged_in_user_id");
    EXPECT_EQ(listed[1].blob, utf16le(u"u-7"));
    EXPECT_EQ(account::load_access_token(host), "tok-B2");
    EXPECT_EQ(account::load_user_id(host), "u-7");
}

TEST_F(UserSessionStore, NonAsciiSecretsRoundTripAsUtf16le) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"令牌-测试", u"令牌-测试"},
        {"tök€n ü", u"tök€n ü"},
        {"😀🀄x", u"😀🀄x"},  // outside the BMP: surrogate pairs
        {"eyJhbGciOi.令😀.sig", u"eyJhbGciOi.令😀.sig"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        ASSERT_TRUE(Ok(account::save_access_token(host, c.utf8)));
        auto stored = cred_read(TOKEN_TARGET);
        ASSERT_TRUE(stored);
        EXPECT_EQ(hex(stored->blob), hex(utf16le(c.utf16)));
        EXPECT_EQ(account::load_access_token(host), c.utf8);

        // Written by another program through the API: read as the same text.
        forget(TOKEN_TARGET);
        ASSERT_TRUE(cred_write_raw(TOKEN_TARGET, L"access_token", utf16le(c.utf16), CRED_PERSIST_ENTERPRISE));
        EXPECT_EQ(account::load_access_token(host), c.utf8);
    }
    // The bytes themselves, for one case: 令 U+4EE4, 😀 U+1F600 = D83D DE00.
    ASSERT_TRUE(Ok(account::save_access_token(host, "令😀")));
    EXPECT_EQ(hex(cred_read(TOKEN_TARGET)->blob), "e44e3dd800de");
}

TEST_F(UserSessionStore, TheStoresLimitIsCheckedBeforeWritingAndKeepsTheOldValue) {
    struct Case {
        const char* name;
        std::string longest, one_more;
    } cases[] = {
        {"ASCII", std::string(1280, 'a'), std::string(1281, 'a')},
        // 3840 bytes of UTF-8 but 2560 of UTF-16: the limit counts UTF-16.
        {"CJK", repeat("测", 1280), repeat("测", 1281)},
        {"surrogate pairs", repeat("😀", 640), repeat("😀", 640) + "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto saved = account::save_access_token(host, c.longest);
        ASSERT_TRUE(saved.ok()) << saved.error();
        auto stored = cred_read(TOKEN_TARGET);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->blob.size(), 2560u);
        EXPECT_EQ(account::load_access_token(host), c.longest);

        auto refused = account::save_access_token(host, c.one_more);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), TOO_LONG);
        stored = cred_read(TOKEN_TARGET);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->blob.size(), 2560u) << "the refused value was written";
        EXPECT_EQ(account::load_access_token(host), c.longest);
    }
    // The user id has the same limit; its failure is not reported.
    account::save_user_id(host, "u-1");
    account::save_user_id(host, std::string(1281, '9'));
    EXPECT_EQ(account::load_user_id(host), "u-1");

    // For the record: Wine's own store takes the longer secret, where
    // Windows refuses it, so the refusal above is the program's own check.
    const wchar_t* probe = L"velmora-limit-probe.Velmora-Test";
    const bool wine_takes_it = cred_write_raw(probe, L"probe", std::string(2562, 'x'), CRED_PERSIST_LOCAL_MACHINE);
    RecordProperty("wine_store_takes_2562_bytes", wine_takes_it ? "yes" : "no");
    CredDeleteW(probe, CRED_TYPE_GENERIC, 0);
}

TEST_F(UserSessionStore, AMissingCredentialIsNoSessionAndDeletingItCountsAsCleared) {
    EXPECT_EQ(account::load_access_token(host), std::nullopt);
    EXPECT_EQ(account::load_user_id(host), std::nullopt);
    auto entry = account::credential_entry("access_token");
    ASSERT_TRUE(entry);
    auto read = store->read(*entry);
    ASSERT_TRUE(read.ok()) << "a missing credential is not an error: " << read.error();
    EXPECT_EQ(*read, std::nullopt);
    auto removed = store->remove(*entry);
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_FALSE(*removed);
    EXPECT_TRUE(Ok(account::clear_access_token(host)));
    account::clear_user_id(host);

    // Signing out with nothing stored resolves with null.
    auto none = logout();
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_TRUE(none->is_null());

    // Signing out deletes both credentials from the store.
    ASSERT_TRUE(Ok(account::save_access_token(host, "tok")));
    account::save_user_id(host, "u-1");
    auto out = logout();
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_TRUE(out->is_null());
    EXPECT_EQ(cred_read(TOKEN_TARGET), std::nullopt);
    EXPECT_EQ(cred_read(USER_ID_TARGET), std::nullopt);
    EXPECT_EQ(account::load_access_token(host), std::nullopt);
}

TEST_F(UserSessionStore, ASecretThatIsNotValidUtf16ReadsAsNoToken) {
    struct Case {
        const char* name;
        std::string blob;
    } cases[] = {
        {"odd number of bytes", std::string("abc")},
        {"lone high surrogate", std::string("\x00\xd8", 2)},
        {"lone low surrogate before text", std::string("\x00\xdc\x61\x00", 4)},
        {"high surrogate at the end", utf16le(u"tok") + std::string("\x3d\xd8", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cred_write_raw(TOKEN_TARGET, L"access_token", c.blob, CRED_PERSIST_ENTERPRISE));
        ASSERT_TRUE(cred_read(TOKEN_TARGET));
        EXPECT_EQ(account::load_access_token(host), std::nullopt);
        auto read = store->read(*account::credential_entry("access_token"));
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(*read, std::nullopt);
    }
}

// The store refusing the delete: Wine answers it as if the credential were
// missing, and sign-out must not take that for success.
TEST_F(UserSessionStore, ASignOutTheStoreRefusesIsReportedAndKeepsTheUserId) {
    ASSERT_TRUE(Ok(account::save_access_token(host, "tok-kept")));
    account::save_user_id(host, "u-kept");
    block_delete(TOKEN_TARGET);

    // What Wine's store answers: "not found", though the credential stays.
    ASSERT_FALSE(CredDeleteW(TOKEN_TARGET, CRED_TYPE_GENERIC, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    ASSERT_TRUE(cred_read(TOKEN_TARGET));

    auto r = logout();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("keyring delete: the credential is still stored after deleting it failed: ", 0), 0u)
        << r.error();
    EXPECT_EQ(account::load_access_token(host), "tok-kept");
    auto id = cred_read(USER_ID_TARGET);
    ASSERT_TRUE(id) << "the user id was deleted although the sign-out failed";
    EXPECT_EQ(id->blob, utf16le(u"u-kept"));

    unblock_delete(TOKEN_TARGET);
    auto out = logout();
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(cred_read(TOKEN_TARGET), std::nullopt);
    EXPECT_EQ(cred_read(USER_ID_TARGET), std::nullopt);
}

TEST_F(UserSessionStore, ATokenTheStoreRefusesToWriteFailsTheSaveAndKeepsTheOldOne) {
    ASSERT_TRUE(Ok(account::save_access_token(host, "tok-old")));
    set_credential_acl(TOKEN_TARGET, L"D:(D;;0x2;;;WD)(A;;KA;;;WD)");  // nobody may set its values

    auto r = account::save_access_token(host, "tok-new");
    ASSERT_FALSE(r.ok());
    // The store's own text follows; Wine's is "Element not found.".
    EXPECT_EQ(r.error().rfind("keyring set: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
    EXPECT_EQ(account::load_access_token(host), "tok-old");
    EXPECT_EQ(cred_read(TOKEN_TARGET)->blob, utf16le(u"tok-old"));
}

}  // namespace
}  // namespace velmora::testing
