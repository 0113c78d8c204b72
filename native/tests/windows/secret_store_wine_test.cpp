// The protected secret store in Wine's Credential Manager: a secret written
// by the store is a generic credential of the program's own target name,
// kept for this user on this machine, its text as UTF-16LE; a credential
// written with CredWriteW is read back by the store. Named User* because it
// changes the prefix's per-user credentials.
//
// What Wine cannot show: the protection itself (Windows encrypts the
// credential for the user's logon; Wine keeps it in its registry) and the
// store's size limit (the refusal is the program's own check).
#include <gtest/gtest.h>

#include <memory>

#include "platform/secret_store.hpp"

#include <windows.h>
#include <wincred.h>

namespace velmora::testing {
namespace {

constexpr const wchar_t* TARGET = L"com.velmora.tray/secret/feishu.test";

TEST(UserSecretStore, WritesReadsAndRemovesAGenericCredential) {
    auto store = platform::make_system_secret_store();
    (void)store->remove("feishu.test");
    EXPECT_EQ(store->read("feishu.test").value(), std::nullopt);
    ASSERT_TRUE(store->write("feishu.test", "秘密-1").ok());

    PCREDENTIALW c = nullptr;
    ASSERT_TRUE(CredReadW(TARGET, CRED_TYPE_GENERIC, 0, &c));
    EXPECT_EQ(c->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
    const std::string blob(reinterpret_cast<const char*>(c->CredentialBlob), c->CredentialBlobSize);
    CredFree(c);
    EXPECT_EQ(blob, std::string("\xd8\x79\xc6\x5b" "-\0" "1\0", 8));  // 秘密-1 as UTF-16LE

    // Written by another program with the API: read by the store.
    std::wstring text = L"from-api";
    CREDENTIALW raw{};
    raw.Type = CRED_TYPE_GENERIC;
    raw.TargetName = const_cast<wchar_t*>(TARGET);
    raw.CredentialBlobSize = static_cast<DWORD>(text.size() * 2);
    raw.CredentialBlob = reinterpret_cast<LPBYTE>(text.data());
    raw.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(CredWriteW(&raw, 0));
    EXPECT_EQ(store->read("feishu.test").value(), "from-api");

    EXPECT_FALSE(store->write("feishu.test", std::string(1281, 'a')).ok());
    EXPECT_EQ(store->remove("feishu.test").value(), true);
    EXPECT_EQ(store->remove("feishu.test").value(), false);
    EXPECT_EQ(store->read("feishu.test").value(), std::nullopt);
}

}  // namespace
}  // namespace velmora::testing
