// The session in a real Secret Service (gnome-keyring on the test session
// bus): save, load, clear, sign-out and the store's limit.
#include <gtest/gtest.h>

#include "account/session.hpp"
#include "account/session_commands.hpp"
#include "support/fakes.hpp"
#include "support/keyring.hpp"

namespace velmora::testing {
namespace {

class SessionStore : public ::testing::Test {
protected:
    void SetUp() override {
        VELMORA_REQUIRE_KEYRING();
        // The entries have fixed names in one shared keyring. The lock is a member, so it is held
        // until the fixture is destroyed, after TearDown has cleared them.
        lock = std::make_unique<KeyringLock>();
        // Everything comes from the fake host except the credential store, which is the system's
        // own. `store` is filled when the fixture is built, before SetUp runs, so it can be
        // dereferenced here.
        host.emplace(platform::Host{fake.runner, fake.folders, fake.env, fake.elevation, *store});
        // Cleared before the test as well as after it, because a run that was cut short may have
        // left entries, and the tests start from an empty store.
        ASSERT_TRUE(account::clear_access_token(*host).ok());
        account::clear_user_id(*host);
    }
    void TearDown() override {
        // googletest calls TearDown even when SetUp ended early. `host` is then still empty and
        // there is nothing to clear.
        if (!host) return;
        (void)account::clear_access_token(*host);
        account::clear_user_id(*host);
    }
    std::unique_ptr<KeyringLock> lock;
    FakeHost fake;  // only its runner, folders and environment
    std::unique_ptr<platform::CredentialStore> store = platform::make_system_credential_store();
    // Declared last and so destroyed first, before the fake parts and the store it was made from.
    std::optional<platform::Host> host;
};

TEST_F(SessionStore, SavesLoadsAndClearsTheToken) {
    EXPECT_EQ(account::load_access_token(*host), std::nullopt);
    ASSERT_TRUE(account::save_access_token(*host, "tok-①-secret").ok());
    // The token has a character outside ASCII, so its encoding is checked on the way in and on the
    // way out.
    EXPECT_EQ(account::load_access_token(*host), "tok-①-secret");
    ASSERT_TRUE(account::save_access_token(*host, "tok-2").ok());  // replaces
    EXPECT_EQ(account::load_access_token(*host), "tok-2");
    // Stored under the documented target and user names.
    auto entry = platform::make_credential_entry("access_token.Velmora-Tray", "access_token", "");
    // Reads from the store directly, past the account functions. If the names changed in both save
    // and load, the round trip above would still pass and only this line would notice.
    EXPECT_EQ(store->read(*entry).value(), "tok-2");
    ASSERT_TRUE(account::clear_access_token(*host).ok());
    EXPECT_EQ(account::load_access_token(*host), std::nullopt);
    EXPECT_TRUE(account::clear_access_token(*host).ok());  // nothing stored is fine
}

TEST_F(SessionStore, UserIdRoundTrip) {
    account::save_user_id(*host, "u-42");
    EXPECT_EQ(account::load_user_id(*host), "u-42");
    auto entry = platform::make_credential_entry("logged_in_user_id.Velmora-Tray", "logged_in_user_id", "");
    EXPECT_EQ(store->read(*entry).value(), "u-42");
    account::clear_user_id(*host);
    // The second call finds nothing to delete and must be harmless.
    account::clear_user_id(*host);
    EXPECT_EQ(account::load_user_id(*host), std::nullopt);
}

TEST_F(SessionStore, RefusesATokenLongerThanTheStoreAllows) {
    const std::string longest(1280, 'a');
    ASSERT_TRUE(account::save_access_token(*host, longest).ok());
    EXPECT_EQ(account::load_access_token(*host), longest);
    // One unit over the limit: 1280 was accepted above and 1281 is the first length refused.
    auto r = account::save_access_token(*host, std::string(1281, 'a'));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("keyring set: ", 0), 0u) << r.error();
    EXPECT_EQ(account::load_access_token(*host), longest);  // the old value is kept
    // Counted in UTF-16 units: 641 characters outside the BMP take 1282.
    std::string wide;
    // A limit counted in characters would see 641 here, well under 1280, and would let the token
    // through.
    for (int i = 0; i < 641; ++i) wide += "😀";
    EXPECT_FALSE(account::save_access_token(*host, wide).ok());
}

TEST_F(SessionStore, LogoutClearsBothAndResolvesNullAlsoWithNothingStored) {
    FakeRunner runner;
    Runtime runtime(1);
    struct : commands::EventSink {
        void emit(const std::string&, const Json&) override {}
    } sink;
    RecordingTelemetry telemetry;
    commands::Context ctx{*host, builtin_settings(), runtime, sink, telemetry, commands::no_shell()};
    // Nothing has been saved at this point, so this is a sign-out without a session, and it still
    // succeeds with null.
    auto none = account::account_logout(ctx, commands::Args(Json::object()));
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_TRUE(none->is_null());

    ASSERT_TRUE(account::save_access_token(*host, "tok").ok());
    account::save_user_id(*host, "u-1");
    auto r = account::account_logout(ctx, commands::Args(Json::object()));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(account::load_access_token(*host), std::nullopt);
    EXPECT_EQ(account::load_user_id(*host), std::nullopt);
}

// The store failing: sign-out reports it and keeps the user id.
TEST(SessionStoreFailures, LogoutReportsADeleteFailureAndKeepsTheUserId) {
    FakeHost fake;
    auto host = fake.host();
    ASSERT_TRUE(account::save_access_token(host, "tok").ok());
    account::save_user_id(host, "u-1");
    // Set only after both values are saved, so the session is complete when the sign-out meets the
    // failing delete.
    fake.credentials.fail_remove = "the keyring is locked";
    Runtime runtime(1);
    struct : commands::EventSink {
        void emit(const std::string&, const Json&) override {}
    } sink;
    RecordingTelemetry telemetry;
    commands::Context ctx{host, builtin_settings(), runtime, sink, telemetry, commands::no_shell()};
    auto r = account::account_logout(ctx, commands::Args(Json::object()));
    ASSERT_FALSE(r.ok());
    // The caller gets the store's own message behind a prefix that names the operation.
    EXPECT_EQ(r.error(), "keyring delete: the keyring is locked");
    fake.credentials.fail_remove.clear();
    // Looks straight into the fake, where both maps are keyed by target name: one gives the stored
    // value, the other the user name of the entry. Both entries have survived the failed sign-out.
    EXPECT_EQ(fake.credentials.items.at("logged_in_user_id.Velmora-Tray"), "u-1");
    EXPECT_EQ(fake.credentials.users.at("access_token.Velmora-Tray"), "access_token");
}

TEST(SessionStoreFailures, AnUnreadableStoreMeansSignedOut) {
    FakeHost fake;
    auto host = fake.host();
    ASSERT_TRUE(account::save_access_token(host, "tok").ok());
    fake.credentials.fail_read = "no Secret Service";
    // The optional result cannot carry a reason, so a store that fails to answer looks the same as
    // one without a token, even though a token was saved above.
    EXPECT_EQ(account::load_access_token(host), std::nullopt);
    fake.credentials.fail_write = "no Secret Service";
    auto r = account::save_access_token(host, "tok");
    ASSERT_FALSE(r.ok());
    // Unlike loading, saving the token reports the failure, with the same prefix as a token that
    // is too long.
    EXPECT_EQ(r.error(), "keyring set: no Secret Service");
    account::save_user_id(host, "u");  // ignored failure
}

}  // namespace
}  // namespace velmora::testing
