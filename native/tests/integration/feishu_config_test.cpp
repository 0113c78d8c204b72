// The bot settings with the real secret store (gnome-keyring on the test
// session bus) and real files: the secrets never reach feishu.json, an older
// file with them in clear is still read and cleaned at the next save.
#include <gtest/gtest.h>

#include <fstream>

#include "feishu/config.hpp"
#include "support/fakes.hpp"
#include "support/files.hpp"
#include "support/keyring.hpp"
#include "support/temp_dir.hpp"
#include "support/winhost_env.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using feishu::FeishuConfig;

// Runs the bot settings through save and load against the system secret store and a feishu.json in
// a temp folder. Each fixture test starts and ends with clear(), because the store outlives the
// process and a leftover secret would leak into the next test. The secrets are checked on both
// sides: absent from the file's text, present in the store. The last test leaves the fixture and
// loads without any file, so the result comes from policy values and folders it sets up itself.
class FeishuConfigStore : public ::testing::Test {
protected:
    void SetUp() override {
        VELMORA_REQUIRE_KEYRING();
        lock = std::make_unique<KeyringLock>();
        fake.folders.app_data = tmp.path() / "local";
        host.emplace(platform::Host{fake.runner, fake.folders, fake.env, fake.elevation, fake.credentials, *store});
        clear();
    }
    void TearDown() override {
        // TearDown also runs when SetUp stops early; host is then still empty and the store is
        // left alone.
        if (host) clear();
    }
    void clear() {
        // Must succeed with nothing stored too, since SetUp calls this before any write. A failed
        // ASSERT leaves only clear(), but it marks the test as failed, so the body is not run.
        ASSERT_TRUE(store->remove(feishu::APP_SECRET_NAME).ok());
        ASSERT_TRUE(store->remove(feishu::API_KEY_NAME).ok());
    }
    fs::path file() const { return tmp.path() / "local" / "Velmora" / "Tray" / "feishu.json"; }

    // Declared first, so destroyed last: the lock is held until host, store and the temp folder
    // are gone.
    std::unique_ptr<KeyringLock> lock;
    TempDir tmp;
    FakeHost fake;  // reg.exe cannot start: no policy values
    std::unique_ptr<platform::SecretStore> store = platform::make_system_secret_store();
    std::optional<platform::Host> host;
};

TEST_F(FeishuConfigStore, SecretsLiveInTheStoreNotInTheFile) {
    // The secret mixes Chinese and ASCII text, so the round trip also covers multi-byte
    // characters.
    const FeishuConfig given{"cli_a", "秘密-app-secret", "sk-bot-key", "https://gw", "C:\\claude.exe", {}, true};
    ASSERT_TRUE(feishu::save_feishu_config(*host, given).ok());
    const std::string text = read_text(file());
    EXPECT_EQ(text.find("秘密"), std::string::npos);
    EXPECT_EQ(text.find("sk-bot-key"), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(store->read(feishu::APP_SECRET_NAME).value(), "秘密-app-secret");
    EXPECT_EQ(store->read(feishu::API_KEY_NAME).value(), "sk-bot-key");
    // The file holds no secrets, so equality here shows that load puts them back from the store.
    EXPECT_EQ(feishu::load_feishu_config(*host), given);

    // Saving the values empty removes them from the store.
    ASSERT_TRUE(feishu::save_feishu_config(*host, FeishuConfig{"cli_a", "", "", std::nullopt, "x", {}, false}).ok());
    // The read itself succeeds and holds no value: a missing entry is not an error.
    EXPECT_EQ(store->read(feishu::APP_SECRET_NAME).value(), std::nullopt);
    EXPECT_EQ(store->read(feishu::API_KEY_NAME).value(), std::nullopt);
    auto c = feishu::load_feishu_config(*host);
    EXPECT_EQ(c.app_secret, "");
    // With no policy values to fall back on, a missing key loads as an empty string.
    EXPECT_EQ(c.api_key, "");
}

TEST_F(FeishuConfigStore, AClearTextFileIsReadAndCleanedAtTheNextSave) {
    fs::create_directories(file().parent_path());
    // The unnamed stream is closed at the end of this statement, so the load below sees the
    // complete file.
    std::ofstream(file(), std::ios::binary)
        << R"({"app_id":"cli_old","app_secret":"old-secret","api_key":"sk-old","base_url":null,)"
           R"("claude_path":"C:\\c.exe","plugin_dirs":[],"auto_start":false})";
    auto c = feishu::load_feishu_config(*host);
    EXPECT_EQ(c.app_secret, "old-secret");
    EXPECT_EQ(c.api_key, "sk-old");
    EXPECT_EQ(store->read(feishu::APP_SECRET_NAME).value(), std::nullopt);  // loading moves nothing

    ASSERT_TRUE(feishu::save_feishu_config(*host, c).ok());
    const std::string text = read_text(file());
    EXPECT_EQ(text.find("old-secret"), std::string::npos);
    EXPECT_EQ(text.find("sk-old"), std::string::npos);
    EXPECT_EQ(store->read(feishu::APP_SECRET_NAME).value(), "old-secret");
    EXPECT_EQ(store->read(feishu::API_KEY_NAME).value(), "sk-old");
    // Loading gives the same settings whether the secrets came from the old file or from the
    // store.
    EXPECT_EQ(feishu::load_feishu_config(*host), c);
}

TEST_F(FeishuConfigStore, StoreRoundTripAndLimit) {
    // Removing a missing entry succeeds with false; removing an existing one gives true, as at the
    // end of this test.
    EXPECT_EQ(store->remove("feishu.test").value(), false);
    ASSERT_TRUE(store->write("feishu.test", "one").ok());
    ASSERT_TRUE(store->write("feishu.test", "two").ok());
    EXPECT_EQ(store->read("feishu.test").value(), "two");
    // A value of 1281 bytes is refused, and the refused write must leave the earlier "two" in
    // place.
    EXPECT_FALSE(store->write("feishu.test", std::string(1281, 'a')).ok());
    EXPECT_EQ(store->read("feishu.test").value(), "two");
    // clear() does not know this name, so the test removes it itself; a leftover would break the
    // first check of the next run.
    EXPECT_EQ(store->remove("feishu.test").value(), true);
    EXPECT_EQ(store->read("feishu.test").value(), std::nullopt);
}

// The values found on the machine, with the real reg.exe stand-in, real
// folders and the system's own environment and data directory.
TEST(FeishuConfigMachine, DetectsThePolicyValuesAndTheClaudeFolders) {
    WinhostEnv env;
    const fs::path home = env.home.path();
    ScopedEnv appdata{"APPDATA", (home / "AppData" / "Roaming").string()};
    ScopedEnv local_appdata{"LOCALAPPDATA", (home / "AppData" / "Local").string()};
    ScopedEnv profile{"USERPROFILE", (home / "User").string()};
    // Same folder as LOCALAPPDATA, so both variables lead to one tree.
    ScopedEnv data{"XDG_DATA_HOME", (home / "AppData" / "Local").string()};
    platform::SystemHost system;
    platform::Host host = system.host();
    for (auto [name, value] : {std::pair{"inferenceGatewayApiKey", "sk-from-policy"},
                               std::pair{"inferenceGatewayBaseUrl", "http://127.0.0.1:8765"}}) {
        auto r = host.runner.run("reg", {"add", "HKCU\\SOFTWARE\\Policies\\Claude", "/v", name, "/t", "REG_SZ",
                                         "/d", value, "/f"});
        ASSERT_TRUE(r.ok() && r->exit_code == 0);
    }
    const fs::path code = home / "AppData" / "Roaming" / "Claude-3p" / "claude-code";
    // The pick expected below is 1.9.0: in text order it comes after 1.10.0, because '9' sorts
    // after '1' at the third character.
    for (const char* v : {"1.10.0", "1.9.0"}) {
        fs::create_directories(code / v);
        std::ofstream(code / v / "claude.exe") << "";
    }
    const fs::path plugins = home / "User" / ".claude" / "plugins";
    fs::create_directories(plugins / "market");
    // Must not show up in plugin_dirs, which is expected to hold market alone.
    fs::create_directories(plugins / "_cache");

    auto c = feishu::load_feishu_config(host);
    EXPECT_EQ(c.app_id, "");
    EXPECT_EQ(c.app_secret, "");
    EXPECT_EQ(c.api_key, "sk-from-policy");
    EXPECT_EQ(c.base_url, "http://127.0.0.1:8765");
    EXPECT_EQ(c.claude_path, (code / "1.9.0" / "claude.exe").string());
    EXPECT_EQ(c.plugin_dirs, std::vector<std::string>{(plugins / "market").string()});
    // Loading detected values does not write them to a file.
    EXPECT_FALSE(fs::exists(home / "AppData" / "Local" / "Velmora" / "Tray" / "feishu.json"));

    // A current Claude Desktop's, under %LOCALAPPDATA%, comes first.
    const fs::path current = home / "AppData" / "Local" / "Claude-3p" / "claude-code" / "1.0.0";
    // Version 1.0.0 is lower than both others, so only its location can make it win.
    fs::create_directories(current);
    std::ofstream(current / "claude.exe") << "";
    EXPECT_EQ(feishu::load_feishu_config(host).claude_path, (current / "claude.exe").string());
}

}  // namespace
}  // namespace velmora::testing
