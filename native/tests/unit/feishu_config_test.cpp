// The bot settings: the record's reading rules, feishu.json's exact form,
// the values found on the machine at load, and the secrets kept out of the
// file (with an in-memory secret store).
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "commands/dispatcher.hpp"
#include "feishu/config.hpp"
#include "support/fakes.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using feishu::FeishuConfig;

// Keeps secrets in a map in place of a system store. While `fail` is non-empty, read, write and
// remove return that text as their error before touching `items`, so a failed call changes
// nothing. Tests set `items` and `fail` directly without taking `mu`, so they do it between calls
// into the code under test.
class FakeSecretStore final : public platform::SecretStore {
public:
    // An unknown name is a success holding an empty optional, not an error. This keeps "nothing
    // stored" apart from "store cannot be read".
    Result<std::optional<std::string>> read(std::string_view name) override {
        std::lock_guard lock(mu);
        if (!fail.empty()) return err(fail);
        auto it = items.find(std::string(name));
        if (it == items.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    Status write(std::string_view name, std::string_view secret) override {
        std::lock_guard lock(mu);
        if (!fail.empty()) return err(fail);
        items[std::string(name)] = std::string(secret);
        return {};
    }
    // Removing a name that isn't there succeeds with false, so clearing a secret that was never
    // stored is no failure.
    Result<bool> remove(std::string_view name) override {
        std::lock_guard lock(mu);
        if (!fail.empty()) return err(fail);
        return items.erase(std::string(name)) > 0;
    }
    std::mutex mu;
    std::map<std::string, std::string> items;
    // Empty means the store works. The text is handed on unchanged, which lets SaveFailures check
    // it at the end of the save error.
    std::string fail;
};

// Imitates what `reg query` prints for one string value: a blank line, the key's full name, then
// name, type and data set apart by four spaces, with CRLF line ends. The queries use the short
// form HKCU, while the answer spells the hive out.
std::string reg_answer(const std::string& name, const std::string& value) {
    return "\r\nHKEY_CURRENT_USER\\SOFTWARE\\Policies\\Claude\r\n    " + name + "    REG_SZ    " + value + "\r\n\r\n";
}

// Gives each test its own temporary folder, fakes, empty secret store and empty policy map. Tests
// describe the machine by changing these members, then pass host() to the code under test.
class FeishuConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the path is set and the folder is not created here, so a save that succeeds on a
        // fresh fixture has had to create the folders itself.
        fake.folders.app_data = tmp.path() / "local";
        // No policy values unless a test sets them.
        fake.runner.answer = [this](const Call& c) -> Result<platform::ProcessOutput> {
            // The size is checked before args is indexed. args[3] is the value name after /v, and
            // it is looked up in `policy` when the call comes, so a test can change the map at any
            // time after SetUp.
            if (c.program != "reg" || c.args.size() != 4 || c.args[0] != "query") return err("unexpected");
            auto it = policy.find(c.args[3]);
            // A missing value is a finished run with exit code 1, not a failed Result. An error
            // Result is kept for command lines that are not such a query.
            if (it == policy.end())
                return exited(1, "", "ERROR: The system was unable to find the specified registry key or value.\r\n");
            return exited(0, reg_answer(it->first, it->second));
        };
    }
    // Bundles the fixture's fakes, with this fixture's `secrets` as the secret store. The result
    // must not outlive the fixture, whose store it uses.
    platform::Host host() {
        return platform::Host{fake.runner, fake.folders, fake.env, fake.elevation, fake.credentials, secrets};
    }
    // Where a save puts the file under the app_data set in SetUp. It does not follow later changes
    // to fake.folders.app_data.
    fs::path file() const { return tmp.path() / "local" / "Velmora" / "Tray" / "feishu.json"; }

    TempDir tmp;
    FakeHost fake;
    FakeSecretStore secrets;
    // Maps a policy value name to its data. A name that is not in the map is answered as not found
    // in the registry.
    std::map<std::string, std::string> policy;
};

// ---- the record ------------------------------------------------------------

TEST(FeishuConfigRecord, ReadingRules) {
    const char* full = R"({"app_id":"a","app_secret":"s","api_key":"k","base_url":"u","claude_path":"c",)"
                       R"("plugin_dirs":["p"],"auto_start":true})";
    auto r = feishu::parse_config_file(full);
    ASSERT_TRUE(r.ok()) << r.error();
    // The braces fill the record by position: app id, app secret, api key, base URL, claude path,
    // plugin folders, auto start. The distinct one-letter values would reveal two swapped fields.
    EXPECT_EQ(*r, (FeishuConfig{"a", "s", "k", "u", "c", {"p"}, true}));

    // Optional and defaulted fields; unknown keys ignored.
    auto lean = feishu::parse_config_file(
        R"({"app_id":"a","app_secret":"","api_key":"","base_url":null,"claude_path":"","extra":1})");
    ASSERT_TRUE(lean.ok()) << lean.error();
    // A null base_url reads as absent, a missing plugin_dirs as an empty list and a missing
    // auto_start as false. Empty strings are accepted for the required fields, which must be
    // present but may be blank.
    EXPECT_EQ(*lean, (FeishuConfig{"a", "", "", std::nullopt, "", {}, false}));

    // Each text must be refused. A null `message` means that only the refusal is checked, not its
    // wording. A missing auto_start is fine, but an explicit null is not, and a repeated key is an
    // error instead of the last one winning.
    struct Bad {
        const char* text;
        const char* message;
    } const cases[] = {
        {R"({"app_id":"a","app_secret":"s","api_key":"k"})", "missing field `claude_path`"},
        {R"({"app_id":"a","app_secret":"s","api_key":"k","claude_path":"c","auto_start":null})",
         "invalid type: null, expected a boolean at `auto_start`"},
        {R"({"app_id":"a","app_id":"b","app_secret":"s","api_key":"k","claude_path":"c"})",
         "duplicate field `app_id`"},
        {R"({"app_id":1,"app_secret":"s","api_key":"k","claude_path":"c"})", nullptr},
        {R"("text")", nullptr},
        {R"({"app_id":"a","app_secret":"s","api_key":"k","claude_path":"c"} x)", nullptr},
    };
    for (const auto& c : cases) {
        auto bad = feishu::parse_config_file(c.text);
        ASSERT_FALSE(bad.ok()) << c.text;
        if (c.message) {
            EXPECT_EQ(bad.error(), c.message) << c.text;
        }
    }
    // Valid JSON that is not an object is refused too, and only the part of the message that names
    // the record is compared.
    EXPECT_NE(feishu::parse_config_file("[]").error().find("struct FeishuConfig"), std::string::npos);
    EXPECT_NE(feishu::parse_config_file("\"x\"").error().find("struct FeishuConfig"), std::string::npos);
}

TEST(FeishuConfigRecord, FileText) {
    // Unset fields are still written: base_url as null and the empty list as [] on one line.
    // Indentation is two spaces and there is no newline at the end.
    EXPECT_EQ(feishu::config_file_text(FeishuConfig{"cli_1", "", "", std::nullopt, "", {}, false}).value(),
              "{\n  \"app_id\": \"cli_1\",\n  \"app_secret\": \"\",\n  \"api_key\": \"\",\n  \"base_url\": null,\n"
              "  \"claude_path\": \"\",\n  \"plugin_dirs\": [],\n  \"auto_start\": false\n}");
    EXPECT_EQ(feishu::config_file_text(
                  FeishuConfig{"飞书", "", "", "http://g", "C:\\c\\claude.exe", {"a\"b", "d"}, true})
                  .value(),
              "{\n  \"app_id\": \"飞书\",\n  \"app_secret\": \"\",\n  \"api_key\": \"\",\n  \"base_url\": \"http://g\",\n"
              "  \"claude_path\": \"C:\\\\c\\\\claude.exe\",\n  \"plugin_dirs\": [\n    \"a\\\"b\",\n    \"d\"\n  ],\n"
              "  \"auto_start\": true\n}");
}

// ---- loading ---------------------------------------------------------------

TEST_F(FeishuConfigTest, NoFileGivesEmptyIdsAndTheDetectedValues) {
    policy["inferenceGatewayApiKey"] = "sk-policy";
    policy["inferenceGatewayBaseUrl"] = "https://gw.example";
    fake.env.vars["APPDATA"] = (tmp.path() / "roaming").string();
    fake.env.vars["USERPROFILE"] = (tmp.path() / "home").string();
    // An empty file is enough, since detection looks for claude.exe by name and does not run it.
    write_text(tmp.path() / "roaming" / "Claude-3p" / "claude-code" / "1.0.0" / "claude.exe", "");
    fs::create_directories(tmp.path() / "home" / ".claude" / "plugins" / "p1");

    auto c = feishu::load_feishu_config(host());
    EXPECT_EQ(c.app_id, "");
    EXPECT_EQ(c.app_secret, "");
    EXPECT_FALSE(c.auto_start);
    EXPECT_EQ(c.api_key, "sk-policy");
    EXPECT_EQ(c.base_url, "https://gw.example");
    EXPECT_EQ(c.claude_path, (tmp.path() / "roaming" / "Claude-3p" / "claude-code" / "1.0.0" / "claude.exe").string());
    EXPECT_EQ(c.plugin_dirs, std::vector<std::string>{(tmp.path() / "home" / ".claude" / "plugins" / "p1").string()});
    // Both policy values were asked of reg.exe, the key first.
    ASSERT_EQ(fake.runner.calls.size(), 2u);
    // The recorded args leave out the program name. The size assertion above stops the test before
    // these indexes could run past the end.
    EXPECT_EQ(fake.runner.calls[0].args,
              (std::vector<std::string>{"query", "HKCU\\SOFTWARE\\Policies\\Claude", "/v", "inferenceGatewayApiKey"}));
    EXPECT_EQ(fake.runner.calls[1].args,
              (std::vector<std::string>{"query", "HKCU\\SOFTWARE\\Policies\\Claude", "/v", "inferenceGatewayBaseUrl"}));
    // Nothing was written back.
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(FeishuConfigTest, AnUnreadableFileCountsAsNoFile) {
    // One text lacks claude_path, one is malformed and one is empty. The first holds a readable
    // app_id "a", yet the load must return "", so a file that breaks the reading rules is dropped
    // whole and not used in part.
    for (const char* text : {R"({"app_id":"a","app_secret":"s","api_key":"k"})", "{not json", ""}) {
        write_text(file(), text);
        auto c = feishu::load_feishu_config(host());
        EXPECT_EQ(c.app_id, "") << text;
        EXPECT_EQ(c.app_secret, "") << text;
    }
}

TEST_F(FeishuConfigTest, StoredValuesWinAndEmptyOnesAreDetected) {
    policy["inferenceGatewayApiKey"] = "sk-policy";
    // The blank fields are to be filled from the store or the policy, while the path, the folder
    // list and the flag are to be kept as stored.
    write_text(file(), R"({"app_id":"a","app_secret":"","api_key":"","base_url":"","claude_path":"X:\\c.exe",)"
                       R"("plugin_dirs":["d1"],"auto_start":true})");
    secrets.items[feishu::APP_SECRET_NAME] = "protected-secret";
    auto c = feishu::load_feishu_config(host());
    EXPECT_EQ(c.app_secret, "protected-secret");
    EXPECT_EQ(c.api_key, "sk-policy");      // none protected: the policy's
    EXPECT_EQ(c.base_url, std::string());    // empty, not absent, without a policy value
    EXPECT_EQ(c.claude_path, "X:\\c.exe");
    // The test creates no folder "d1", so a stored list is returned without being checked against
    // the disk.
    EXPECT_EQ(c.plugin_dirs, std::vector<std::string>{"d1"});
    EXPECT_TRUE(c.auto_start);

    // With the file's key blank, a key in the store goes before the policy's, so sk-bot now
    // replaces sk-policy.
    secrets.items[feishu::API_KEY_NAME] = "sk-bot";
    EXPECT_EQ(feishu::load_feishu_config(host()).api_key, "sk-bot");
    // A store that cannot be read leaves the fields to the other sources.
    secrets.fail = "locked";
    // The load still returns a record when the store fails. The app secret has no other source
    // here and ends up empty, while the api key falls back to the policy value.
    auto locked = feishu::load_feishu_config(host());
    EXPECT_EQ(locked.app_secret, "");
    EXPECT_EQ(locked.api_key, "sk-policy");
}

TEST_F(FeishuConfigTest, NewestClaudeFolderByNameWins) {
    struct Case {
        // Names are compared as text, not as version numbers: "1.10.0" sorts below "1.9.0" because
        // '1' comes before '9' at the third character, so 1.9.0 is expected. A folder without
        // claude.exe is passed over, even if its name is the highest.
        std::vector<std::string> folders;  // a trailing "-" means: no claude.exe inside
        std::string expected;
    } const cases[] = {
        {{"0.9.1", "1.2.0"}, "1.2.0"},
        {{"1.10.0", "1.9.0"}, "1.9.0"},
        {{"1.2.0", "2.0.0-"}, "1.2.0"},
        {{"2.0.0-"}, ""},
        {{}, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new root per case, so that folders of an earlier case cannot win in a later one.
        const fs::path appdata = tmp.path() / ("appdata" + std::to_string(n++));
        const fs::path root = appdata / "Claude-3p" / "claude-code";
        fs::create_directories(root);
        // Taken by copy because the marker is cut off below. back() needs a non-empty name, which
        // the names in the table are.
        for (std::string f : c.folders) {
            const bool empty = f.back() == '-';
            if (empty) f.pop_back();
            fs::create_directories(root / f);
            if (!empty) write_text(root / f / "claude.exe", "");
        }
        // Sorts above the folder names in the table, so the result would be wrong if plain files
        // were counted as versions.
        write_text(root / "9.9.9", "a file, not a folder");
        fake.env.vars["APPDATA"] = appdata.string();
        const std::string expected = c.expected.empty() ? "" : (root / c.expected / "claude.exe").string();
        EXPECT_EQ(feishu::detect_claude_path(fake.env), expected) << c.expected;
    }
    fake.env.vars.erase("APPDATA");
    EXPECT_EQ(feishu::detect_claude_path(fake.env), "");
    // These bytes are not valid UTF-8. Detection must give an empty path for them, just as for an
    // unset variable, and not throw.
    fake.env.vars["APPDATA"] = "\xff\xfe";
    EXPECT_EQ(feishu::detect_claude_path(fake.env), "");
}

// Current releases of Claude Desktop keep claude.exe under %LOCALAPPDATA%,
// earlier ones under %APPDATA%: the first place that has one wins, whatever
// the version names.
TEST_F(FeishuConfigTest, ClaudeUnderLocalAppDataComesFirst) {
    const fs::path local = tmp.path() / "local-appdata", roaming = tmp.path() / "roaming";
    // Only builds the path; the write_text calls create the file.
    auto exe = [](const fs::path& base, const char* version) {
        return base / "Claude-3p" / "claude-code" / version / "claude.exe";
    };
    write_text(exe(local, "1.0.0"), "");
    write_text(exe(roaming, "9.0.0"), "");
    fs::create_directories(tmp.path() / "empty-local" / "Claude-3p" / "claude-code" / "2.0.0");  // no claude.exe
    struct Case {
        // nullopt leaves the variable unset, while "" sets it to an empty value. Both must lead on
        // to the next place, as must a folder that is missing, one without claude.exe and a value
        // that is not valid UTF-8.
        std::optional<std::string> local_appdata, appdata;
        std::string expected;
    } const cases[] = {
        {local.string(), std::nullopt, exe(local, "1.0.0").string()},
        {local.string(), roaming.string(), exe(local, "1.0.0").string()},
        {(tmp.path() / "empty-local").string(), roaming.string(), exe(roaming, "9.0.0").string()},
        {(tmp.path() / "nothing").string(), roaming.string(), exe(roaming, "9.0.0").string()},
        {std::string(""), roaming.string(), exe(roaming, "9.0.0").string()},
        {std::string("\xff\xfe"), roaming.string(), exe(roaming, "9.0.0").string()},
        {std::nullopt, roaming.string(), exe(roaming, "9.0.0").string()},
        {(tmp.path() / "empty-local").string(), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // Both are cleared first, since a nullopt row would otherwise inherit the value of the row
        // before it.
        fake.env.vars.erase("LOCALAPPDATA");
        fake.env.vars.erase("APPDATA");
        if (c.local_appdata) fake.env.vars["LOCALAPPDATA"] = *c.local_appdata;
        if (c.appdata) fake.env.vars["APPDATA"] = *c.appdata;
        EXPECT_EQ(feishu::detect_claude_path(fake.env), c.expected)
            << c.local_appdata.value_or("(unset)") << " / " << c.appdata.value_or("(unset)");
    }

    // The page's save sends the path empty; the next load finds it again.
    fake.env.vars["LOCALAPPDATA"] = local.string();
    fake.env.vars.erase("APPDATA");
    ASSERT_TRUE(feishu::save_feishu_config(host(), FeishuConfig{"cli_a", "s", "", std::nullopt, "", {}, false}).ok());
    // The file keeps the blank path and not the detected one, so each load looks again and can
    // follow a Claude update that changes the version folder.
    EXPECT_EQ(feishu::parse_config_file(read_text(file()))->claude_path, "");
    EXPECT_EQ(feishu::load_feishu_config(host()).claude_path, exe(local, "1.0.0").string());
}

TEST_F(FeishuConfigTest, PluginFoldersLeaveOutHiddenAndPrivateOnes) {
    const fs::path root = tmp.path() / "home" / ".claude" / "plugins";
    // Names starting with an underscore or a dot are left out, and so is plain.txt below, which is
    // not a folder.
    for (const char* d : {"alpha", "_cache", ".git", "beta"}) fs::create_directories(root / d);
    write_text(root / "plain.txt", "");
    fake.env.vars["USERPROFILE"] = (tmp.path() / "home").string();
    auto dirs = feishu::detect_plugin_dirs(fake.env);
    std::sort(dirs.begin(), dirs.end());  // listing order is the system's
    EXPECT_EQ(dirs, (std::vector<std::string>{(root / "alpha").string(), (root / "beta").string()}));
    // A home without the plugins folder gives an empty list, not an error.
    fake.env.vars["USERPROFILE"] = (tmp.path() / "nobody").string();
    EXPECT_TRUE(feishu::detect_plugin_dirs(fake.env).empty());
}

// ---- saving ----------------------------------------------------------------

TEST_F(FeishuConfigTest, SaveKeepsSecretsOutOfTheFile) {
    // Every field is filled, so nothing is left for detection and the load further down must
    // return exactly this record.
    const FeishuConfig given{"cli_a", "app-secret-1", "sk-given", "https://gw", "C:\\claude.exe", {"p"}, true};
    ASSERT_TRUE(feishu::save_feishu_config(host(), given).ok());
    const std::string text = read_text(file());
    EXPECT_EQ(text.find("app-secret-1"), std::string::npos);
    EXPECT_EQ(text.find("sk-given"), std::string::npos);
    // The file still has both secret fields, but blank. That keeps it readable, as they are
    // required, and tells the load to ask the store.
    EXPECT_EQ(feishu::parse_config_file(text).value(),
              (FeishuConfig{"cli_a", "", "", "https://gw", "C:\\claude.exe", {"p"}, true}));
    EXPECT_EQ(secrets.items.at(feishu::APP_SECRET_NAME), "app-secret-1");
    EXPECT_EQ(secrets.items.at(feishu::API_KEY_NAME), "sk-given");
    // The full round trip: the two secrets come back from the store and the other five fields from
    // the file.
    EXPECT_EQ(feishu::load_feishu_config(host()), given);

    // Emptied values leave the store; the detected ones come back at load.
    policy["inferenceGatewayApiKey"] = "sk-policy";
    ASSERT_TRUE(feishu::save_feishu_config(host(), FeishuConfig{"cli_a", "", "", std::nullopt, "", {}, false}).ok());
    // Blank secrets must be removed, not skipped. An entry left behind would be read at the next
    // load and bring back the value the user had cleared.
    EXPECT_TRUE(secrets.items.empty());
    EXPECT_EQ(feishu::load_feishu_config(host()).api_key, "sk-policy");
}

TEST_F(FeishuConfigTest, PlainSecretsOfAnOlderFileAreReadAndMovedAtTheNextSave) {
    write_text(file(), R"({"app_id":"a","app_secret":"plain-secret","api_key":"sk-plain","claude_path":"c"})");
    // An old entry under the same name, to show which source wins when both the file and the store
    // have a secret.
    secrets.items[feishu::APP_SECRET_NAME] = "stale";
    auto c = feishu::load_feishu_config(host());
    EXPECT_EQ(c.app_secret, "plain-secret");  // the file's plain value wins
    EXPECT_EQ(c.api_key, "sk-plain");
    ASSERT_TRUE(feishu::save_feishu_config(host(), c).ok());
    // "plain" occurs in both secrets, so this one search covers the two of them.
    EXPECT_EQ(read_text(file()).find("plain"), std::string::npos);
    // The save has replaced the stale entry. This matters because the file's field is now blank
    // and the next load takes what the store holds.
    EXPECT_EQ(secrets.items.at(feishu::APP_SECRET_NAME), "plain-secret");
    EXPECT_EQ(feishu::load_feishu_config(host()), c);
}

TEST_F(FeishuConfigTest, SaveFailures) {
    const FeishuConfig c{"a", "s", "", std::nullopt, "", {}, false};
    // The steps below fail one after another: no settings folder known, folder cannot be created,
    // secret cannot be stored, file cannot be written. Each step first mends the cause of the one
    // before.
    fake.folders.app_data = std::nullopt;
    EXPECT_EQ(feishu::save_feishu_config(host(), c).error(), "拿不到配置目录");

    fake.folders.app_data = tmp.path() / "blocker";
    write_text(tmp.path() / "blocker", "a file where the folder should be");
    auto r = feishu::save_feishu_config(host(), c);
    ASSERT_FALSE(r.ok());
    // rfind with position 0 tests for a prefix. The rest of the message is not compared.
    EXPECT_EQ(r.error().rfind("创建目录失败: ", 0), 0u) << r.error();

    // A secret that cannot be protected is never written in clear instead.
    fake.folders.app_data = tmp.path() / "local";
    secrets.fail = "the keyring is locked";
    r = feishu::save_feishu_config(host(), c);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "保存密钥失败: the keyring is locked");
    // Shows the order inside a save: the secret has to be stored before the file is written, so a
    // failing store leaves no file behind.
    EXPECT_FALSE(fs::exists(file()));

    secrets.fail.clear();
    fs::create_directories(file());  // a folder in the file's place
    r = feishu::save_feishu_config(host(), c);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("写文件失败: ", 0), 0u) << r.error();
}

// ---- the page commands -----------------------------------------------------

TEST_F(FeishuConfigTest, PageCommands) {
    Runtime runtime(1);
    struct : commands::EventSink {
        void emit(const std::string&, const Json&) override {}
    } sink;
    RecordingTelemetry telemetry;
    auto h = host();
    commands::Context ctx{h, builtin_settings(), runtime, sink, telemetry, commands::no_shell()};
    commands::Dispatcher dispatcher(ctx, commands::command_table());
    // Runs one command and returns its answer. The callback writes to a local variable by
    // reference, so it must run before dispatch returns. If it does not, the expectation fails and
    // the caller gets an error Result instead of an empty optional being read.
    auto call = [&](const char* name, const Json& args) {
        std::optional<Result<Json>> answer;
        dispatcher.dispatch(name, args, [&](Result<Json> r) { answer = std::move(r); });
        EXPECT_TRUE(answer.has_value()) << name << " answers inside the call";
        return answer.value_or(err("no answer"));
    };

    auto got = call("feishu_get_config", Json::object());
    ASSERT_TRUE(got.ok()) << got.error();
    // Compared as text, so the field order counts as well. With no file, policy or folders set up,
    // base_url is null and not an empty string.
    EXPECT_EQ(got->dump(), R"({"app_id":"","app_secret":"","api_key":"","base_url":null,"claude_path":"",)"
                           R"("plugin_dirs":[],"auto_start":false})");

    // base_url, plugin_dirs and auto_start are left out, as the reading rules for the file also
    // apply to what the page sends.
    Json config = Json::parse(R"({"app_id":"cli","app_secret":"sec","api_key":"","claude_path":""})");
    auto saved = call("feishu_save_config", Json{{"config", config}});
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_TRUE(saved->is_null());
    got = call("feishu_get_config", Json::object());
    EXPECT_EQ((*got)["app_secret"], "sec");
    // The closing quote is needed in the search, since a bare "sec" would also match the field
    // name app_secret.
    EXPECT_EQ(read_text(file()).find("sec\""), std::string::npos);

    // Three required fields are missing here, and the message names the first in record order,
    // app_secret.
    auto bad = call("feishu_save_config", Json{{"config", Json::parse(R"({"app_id":"cli"})")}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "invalid args `config` for command `feishu_save_config`: missing field `app_secret`");
    // Leaving out the whole argument gives a different text from a faulty record, though both
    // start with the same prefix naming the argument and the command.
    auto missing = call("feishu_save_config", Json::object());
    EXPECT_EQ(missing.error(), "invalid args `config` for command `feishu_save_config`: command feishu_save_config "
                               "missing required key config");
}

}  // namespace
}  // namespace velmora::testing
