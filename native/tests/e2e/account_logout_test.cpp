// Signing out through the real development harness, against the real
// Secret Service of the test session.
#include <gtest/gtest.h>

#include "account/session.hpp"
#include "platform/host.hpp"
#include "platform/process.hpp"
#include "support/keyring.hpp"
#include "support/winhost_env.hpp"

namespace velmora::testing {
namespace {

std::string invoke(const std::string& name, const std::string& args) {
    auto runner = platform::make_system_runner();
    auto r = runner->run(VELMORA_BIN_DIR "/velmora-dev", {"invoke", name, args});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 0) << r->err;
    return r->out;
}

TEST(AccountLogoutEndToEnd, ClearsTheStoredSessionAndResolvesNull) {
    VELMORA_REQUIRE_KEYRING();
    KeyringLock lock;
    WinhostEnv env;
    platform::SystemHost system;
    const auto host = system.host();
    ASSERT_TRUE(account::save_access_token(host, "tok-e2e").ok());
    account::save_user_id(host, "u-e2e");

    EXPECT_EQ(invoke("account_logout", "{}"), "{\"ok\":null}\n");
    EXPECT_EQ(account::load_access_token(host), std::nullopt);
    EXPECT_EQ(account::load_user_id(host), std::nullopt);
    // Signed out already: still null.
    EXPECT_EQ(invoke("account_logout", "{}"), "{\"ok\":null}\n");
}

}  // namespace
}  // namespace velmora::testing
