// Claude Desktop's policy key and config library: the reg.exe runs, the
// elevated retry and its vetting, and the config library files.
#include <gtest/gtest.h>

#include "account/claude_settings.hpp"
#include "support/fakes.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {
namespace {

using namespace velmora::account;
namespace fs = std::filesystem;
using Outcome = platform::ElevatedRun::Outcome;
using Ev = RecordingTelemetry::Event;

// Every registry call expected below is compared against this path, so it must match the code's
// spelling exactly; the doubled backslashes are single ones at run time.
const std::string kKeyPath = "HKCU\\SOFTWARE\\Policies\\Claude";

// Imitates what `reg query` prints for one value: a blank line, the key's full name, then name,
// type and data set apart by four spaces. The data goes in unchanged, so blanks around it reach
// the parser and test its trimming.
std::string query_output(const std::string& data) {
    return "\r\nHKEY_CURRENT_USER\\SOFTWARE\\Policies\\Claude\r\n    inferenceGatewayApiKey    REG_SZ    " + data +
           "\r\n\r\n";
}

TEST(AllowLists, KindsOrderAndForm) {
    const auto& p = policy_allowed_hosts();
    // The count and the indexes pin the order. A host added at the front or in the middle shifts
    // the later positions, and `entry_allowed_hosts` is checked below by position too.
    ASSERT_EQ(p.size(), 29u);
    EXPECT_EQ(p[0], "open.feishu.cn");
    EXPECT_EQ(p[5], "dl.velmora.example");
    EXPECT_EQ(p[6], "*.velmora.example");
    EXPECT_EQ(p[28], "smtp.qq.com");
    for (const auto& h : p) {
        // Only a leading "*." is cut off, so "*.feishu.cn" is checked as "feishu.cn". A star
        // anywhere else, a scheme, a port or an upper-case letter then fails the character check.
        const std::string_view host = std::string_view(h).starts_with("*.") ? std::string_view(h).substr(2) : h;
        EXPECT_EQ(host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-"), std::string_view::npos) << h;
        EXPECT_NE(host.find('.'), std::string_view::npos) << h;
    }
    // The config entry gets a short selection in its own order: the download host at index 5 comes
    // first, then the first three of the policy list.
    EXPECT_EQ(entry_allowed_hosts(), (std::vector<std::string>{p[5], p[0], p[1], p[2]}));

    // The registry holds the list as a single REG_SZ value, so it is compact JSON without blanks
    // or line breaks; parsing it back must give the same hosts in the same order.
    const std::string text = policy_allowed_hosts_text();
    EXPECT_TRUE(text.starts_with(R"(["open.feishu.cn","*.feishu.cn","*.larksuite.com",)")) << text;
    EXPECT_TRUE(text.ends_with(R"(,"smtp.163.com","smtp.qq.com"])")) << text;
    EXPECT_EQ(text.find_first_of(" \n\r\t"), std::string::npos);
    EXPECT_EQ(Json::parse(text).get<std::vector<std::string>>(), p);
}

TEST(Baseline, SixRunsInOrderEachWhateverTheOthersGave) {
    FakeHost fake;
    const Settings settings = settings_at("http://127.0.0.1:9");
    // The second write and the removal fail; everything still runs.
    fake.runner.answer = [](const Call& c) -> Result<platform::ProcessOutput> {
        // Both forms of the command put the value name at index 3: verb, key path, "/v", name.
        // That lets the fake fail one chosen write.
        if (c.args[3] == "inferenceGatewayBaseUrl") return exited(1, "", "ERROR: Access is denied.\r\n");
        if (c.args[0] == "delete") return exited(1);
        return exited(0);
    };
    const auto outcome = write_policy_baseline(fake.host(), settings);

    // The whole call list is compared, so a missing run, an extra one, another order or a changed
    // argument fails the test. The base URL is the one given to `settings_at`.
    const std::vector<Call> expected = {
        {"reg", {"add", kKeyPath, "/v", "inferenceProvider", "/t", "REG_SZ", "/d", "gateway", "/f"}},
        {"reg", {"add", kKeyPath, "/v", "inferenceGatewayBaseUrl", "/t", "REG_SZ", "/d", "http://127.0.0.1:9", "/f"}},
        {"reg", {"add", kKeyPath, "/v", "inferenceGatewayAuthScheme", "/t", "REG_SZ", "/d", "bearer", "/f"}},
        {"reg",
         {"add", kKeyPath, "/v", "coworkEgressAllowedHosts", "/t", "REG_SZ", "/d", policy_allowed_hosts_text(), "/f"}},
        {"reg", {"add", kKeyPath, "/v", "disableDeploymentModeChooser", "/t", "REG_DWORD", "/d", "1", "/f"}},
        {"reg", {"delete", kKeyPath, "/v", "disableAutoUpdates", "/f"}},
    };
    EXPECT_EQ(fake.runner.calls, expected);
    // Slots follow the order of the five adds, so the refused base URL is slot 1. The failed
    // delete has no slot here; it is reported in `removal`.
    EXPECT_EQ(outcome.writes, (std::array<bool, 5>{true, false, true, true, true}));
    EXPECT_FALSE(outcome.all_writes_ok());
}

TEST(Baseline, TheRemovalDoesNotCountAndNoRegMeansAllFail) {
    FakeHost fake;
    fake.runner.answer = [](const Call& c) -> Result<platform::ProcessOutput> {
        return exited(c.args[0] == "delete" ? 1 : 0);
    };
    auto ok = write_policy_baseline(fake.host(), builtin_settings());
    EXPECT_TRUE(ok.all_writes_ok());
    EXPECT_FALSE(ok.removal);

    FakeHost none;  // reg cannot be started
    auto failed = write_policy_baseline(none.host(), builtin_settings());
    // A program that cannot be started does not cut the sequence short: all five writes and the
    // removal are still tried.
    EXPECT_EQ(none.runner.calls.size(), 6u);
    EXPECT_FALSE(failed.all_writes_ok());
    // An empty initialiser sets all five flags to false.
    EXPECT_EQ(failed.writes, (std::array<bool, 5>{}));
}

// A key is returned only when the query exits with 0 and the data is not empty after trimming.
// Exit code 1 gives no key even though the output holds one, and a query that cannot start is
// treated the same way.
TEST(ReadPolicyApiKey, TextValueRule) {
    struct Case {
        Result<platform::ProcessOutput> run;
        std::optional<std::string> key;
    } cases[] = {
        {exited(0, query_output("sk-abc")), "sk-abc"},
        {exited(0, query_output("  sk-abc \t")), "sk-abc"},
        {exited(0, query_output("")), std::nullopt},
        {exited(1, query_output("sk-abc")), std::nullopt},
        {err("program not found: reg"), std::nullopt},
    };
    for (auto& c : cases) {
        FakeHost fake;
        fake.runner.answer = [&](const Call&) { return c.run; };
        EXPECT_EQ(read_policy_api_key(fake.host()), c.key);
        EXPECT_EQ(fake.runner.calls, (std::vector<Call>{{"reg", {"query", kKeyPath, "/v", "inferenceGatewayApiKey"}}}));
    }
}

TEST(ElevatedLine, OnlyPlainKeysAndTheExactParameters) {
    // The key becomes part of a cmd.exe command line, so only ASCII letters, digits, "_", "-" and
    // "." pass, and at least one character is required. The refused samples include ones cmd.exe
    // interprets itself, such as "%", "&", "|" and "^".
    for (const char* key : {"sk-abc_DEF.123", "a", "-", "0.1"}) EXPECT_TRUE(key_fits_command_line(key)) << key;
    for (const char* key : {"", "sk abc", "sk\"x", "50%", "a&b", "a|b", "a^b", "key\n", "ключ", "sk-ä", "a/b", "a\\b"})
        EXPECT_FALSE(key_fits_command_line(key)) << key;

    // In cmd.exe a single "&" runs the second command whatever the first returned. A failed
    // delete, for instance because the value does not exist, therefore does not stop the add, and
    // the exit code seen by the caller is the add's.
    EXPECT_EQ(elevated_parameters("sk-1"),
              "/c reg delete \"HKCU\\SOFTWARE\\Policies\\Claude\" /v disableAutoUpdates /f & reg add "
              "\"HKCU\\SOFTWARE\\Policies\\Claude\" /v \"inferenceGatewayApiKey\" /t REG_SZ /d \"sk-1\" /f");
}

// The policy write: the ordinary run, the elevated retry and the read-back.
struct KeyWriteCase {
    const char* name;
    std::string key;
    Result<platform::ProcessOutput> add;                 // the ordinary reg add
    // Without a value the row installs no answer in the fake elevation.
    std::optional<platform::ElevatedRun> elevated;       // answer to the prompt
    // Without a value the read-back query exits with 1, as reg does when the value is missing.
    std::optional<std::string> stored;                   // value read back
    bool expect_elevation;                               // the prompt is shown
    // Without a value the operation must succeed.
    std::optional<std::string> error;                    // the operation's error
    std::vector<Ev> events;                              // after write_json
};

// The rows trace one decision. An ordinary add that exits with 0 ends the matter, and one that
// cannot start returns its error with no registry event. After a refusal a plain key goes to the
// elevated prompt, any other key skips it. Success then means that the elevated child exited with
// 0 or that the value read back equals the key; otherwise the refusal text is returned.
TEST(WritePolicyApiKey, OutcomeTable) {
    const auto refused = exited(1, "", "ERROR: Access is denied.\r\n");
    // Outcome and code are set separately because 259 appears with both `TimedOut` and `Exited`.
    // Neither pairing counts as success unless the read-back finds the key.
    const auto exit_with = [](Outcome o, std::uint32_t code) { return platform::ElevatedRun{o, code, ""}; };
    const std::string refusal = UAC_REFUSED_TEXT;
    const KeyWriteCase cases[] = {
        {"ordinary write", "sk-1", exited(0), std::nullopt, std::nullopt, false, std::nullopt, {{"write_reg", "ok", {}}}},
        {"reg missing", "sk-1", err("program not found: reg"), std::nullopt, std::nullopt, false,
         "reg add: program not found: reg", {}},
        {"elevated ok", "sk-1", refused, exit_with(Outcome::Exited, 0), std::nullopt, true, std::nullopt,
         {{"write_reg", "ok_via_uac", {}}}},
        {"declined, another writer stored it", "sk-1", refused, exit_with(Outcome::Declined, 1), "sk-1", true,
         std::nullopt, {{"write_reg", "ok_via_uac", {}}}},
        {"declined, value differs", "sk-1", refused, exit_with(Outcome::Declined, 1), "sk-old", true, refusal,
         {{"write_reg", "uac_cancel", {}}}},
        {"elevated child failed", "sk-1", refused, exit_with(Outcome::Exited, 1), std::nullopt, true, refusal,
         {{"write_reg", "uac_cancel", {}}}},
        {"still running after the wait", "sk-1", refused, exit_with(Outcome::TimedOut, 259), std::nullopt, true,
         refusal, {{"write_reg", "uac_cancel", {}}}},
        {"exit code 259 is no success", "sk-1", refused, exit_with(Outcome::Exited, 259), std::nullopt, true, refusal,
         {{"write_reg", "uac_cancel", {}}}},
        {"no process handle", "sk-1", refused, exit_with(Outcome::NoProcess, 1), std::nullopt, true, refusal,
         {{"write_reg", "uac_cancel", {}}}},
        {"timed out but the value is there", "sk-1", refused, exit_with(Outcome::TimedOut, 259), "sk-1", true,
         std::nullopt, {{"write_reg", "ok_via_uac", {}}}},
        {"quote in the key: no prompt", "sk\"&calc", refused, exit_with(Outcome::Exited, 0), std::nullopt, false,
         refusal, {{"write_reg", "uac_cancel", {}}}},
        {"percent in the key: no prompt", "sk%PATH%", refused, exit_with(Outcome::Exited, 0), std::nullopt, false,
         refusal, {{"write_reg", "uac_cancel", {}}}},
        {"non-ASCII key: no prompt, read-back still decides", "sk-ключ", refused, exit_with(Outcome::Exited, 0),
         "sk-ключ", false, std::nullopt, {{"write_reg", "ok_via_uac", {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir appdata;
        FakeHost fake;
        fake.env.vars["APPDATA"] = appdata.path().string();
        fake.runner.answer = [&](const Call& call) -> Result<platform::ProcessOutput> {
            // Any call other than an add is taken for the read-back query.
            if (call.args[0] == "add") return c.add;
            if (c.stored) return exited(0, query_output(*c.stored));
            return exited(1, "", "ERROR: The system was unable to find the specified registry key or value.\r\n");
        };
        // The rows that expect no prompt still install an answer with exit code 0. The quote and
        // percent rows would then succeed instead of being refused if the prompt were used, and
        // the check on `starts` would fail as well.
        if (c.elevated) fake.elevation.answer = [&](const FakeElevation::Start&) { return *c.elevated; };
        RecordingTelemetry telemetry;

        const Status result = write_policy_api_key(fake.host(), builtin_settings(), telemetry, c.key);

        EXPECT_EQ(result.ok(), !c.error);
        // The error is read only when there is one; a wrong outcome has already been reported by
        // the check above.
        if (c.error && !result.ok()) {
            EXPECT_EQ(result.error(), *c.error);
        }
        ASSERT_FALSE(fake.runner.calls.empty());
        // The ordinary run comes first for every key, even one unfit for the elevated line. Here
        // the key is an argument of its own and is passed as it is, quotes and percent signs
        // included.
        EXPECT_EQ(fake.runner.calls[0],
                  (Call{"reg", {"add", kKeyPath, "/v", "inferenceGatewayApiKey", "/t", "REG_SZ", "/d", c.key, "/f"}}));
        if (c.expect_elevation) {
            ASSERT_EQ(fake.elevation.starts.size(), 1u);
            // The elevated child is given 30,000 ms, half a minute, before its wait counts as
            // timed out.
            EXPECT_EQ(fake.elevation.starts[0],
                      (FakeElevation::Start{"cmd.exe", elevated_parameters(c.key), std::chrono::milliseconds(30000)}));
        } else {
            EXPECT_TRUE(fake.elevation.starts.empty());
        }
        // The config library is written before the registry, so its event leads in every row,
        // including the one where reg cannot be started and no registry event follows.
        std::vector<Ev> events = {{"write_json", "ok", {}}};
        events.insert(events.end(), c.events.begin(), c.events.end());
        EXPECT_EQ(telemetry.events, events);
        // The config library holds the new key whatever the registry gave.
        EXPECT_NE(read_text(appdata.path() / "Claude-3p" / "configLibrary" / (std::string(CONFIG_ENTRY_ID) + ".json"))
                      .find(Json(c.key).dump(-1, ' ', false)),
                  std::string::npos);
    }
}

// The config library is secondary to the registry value: when it cannot be written the reason is
// recorded as an event, the registry write still runs, and the result is decided by that write
// alone.
TEST(WritePolicyApiKey, LibraryFailureGoesOnlyToTelemetry) {
    FakeHost fake;  // no APPDATA
    fake.runner.answer = [](const Call&) -> Result<platform::ProcessOutput> { return exited(0); };
    RecordingTelemetry telemetry;
    EXPECT_TRUE(write_policy_api_key(fake.host(), builtin_settings(), telemetry, "sk-1").ok());
    EXPECT_EQ(telemetry.events, (std::vector<Ev>{{"write_json", "fail", "APPDATA: environment variable not found"},
                                                 {"write_reg", "ok", {}}}));
}

// The stored value is read and compared after trimming, so "  sk-1  " equals "sk-1" and no add is
// run. The config library is written in either case.
TEST(ApplyApiKey, WritesThePolicyValueOnlyWhenItDiffers) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        int add_code;
        // True means the policy value was written, false that it already matched; an error means
        // the write was tried and refused.
        Result<bool> expected;
        // One write of the library happens in every case. When the key differs,
        // `write_policy_api_key` adds its own, which makes two.
        std::size_t write_json_events;
    } cases[] = {
        {"same key", "sk-1", 0, false, 1},
        {"same key with blanks around", "  sk-1  ", 0, false, 1},
        {"other key", "sk-0", 0, true, 2},
        {"no value", std::nullopt, 0, true, 2},
        {"refused everywhere", "sk-0", 1, err(UAC_REFUSED_TEXT), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir appdata;
        FakeHost fake;
        fake.env.vars["APPDATA"] = appdata.path().string();
        fake.runner.answer = [&](const Call& call) -> Result<platform::ProcessOutput> {
            if (call.args[0] == "add") return exited(c.add_code);
            return c.stored ? exited(0, query_output(*c.stored)) : exited(1);
        };
        RecordingTelemetry telemetry;
        auto r = apply_api_key(fake.host(), builtin_settings(), telemetry, "sk-1");
        ASSERT_EQ(r.ok(), c.expected.ok());
        if (r.ok()) EXPECT_EQ(*r, *c.expected);
        else EXPECT_EQ(r.error(), c.expected.error());
        const bool wrote = std::any_of(fake.runner.calls.begin(), fake.runner.calls.end(),
                                       [](const Call& call) { return call.args[0] == "add"; });
        // Only an expected result of false means no add. For "refused everywhere" the expected
        // result is an error, so the right side is true: the attempt must have been made.
        EXPECT_EQ(wrote, !(c.expected.ok() && !*c.expected));
        // Events are compared whole, so only library writes that succeeded, with an empty detail
        // text, are counted.
        EXPECT_EQ(std::count(telemetry.events.begin(), telemetry.events.end(), Ev{"write_json", "ok", {}}),
                  static_cast<long>(c.write_json_events));
    }
}

// --- the config library, on real files ---------------------------------------

struct ConfigLibrary : ::testing::Test {
    // Members are initialised in the order they are declared, and the paths below are built from
    // this folder, so it has to stay ahead of them.
    TempDir appdata;
    FakeHost fake;
    Settings settings = settings_at("https://gw.test");
    fs::path dir = appdata.path() / "Claude-3p" / "configLibrary";
    // The id is spelled out here, so a changed `CONFIG_ENTRY_ID` shows up as a failing test. A new
    // id would leave entries already on users' machines under the old file name.
    fs::path entry = dir / "06987d69-f5e6-47dd-ac67-e4b7c9a20001.json";
    fs::path meta = dir / "_meta.json";

    void SetUp() override { fake.env.vars["APPDATA"] = appdata.path().string(); }
    // Calls the library writer directly, so no registry run or telemetry is involved and its error
    // text can be checked as returned.
    Status write(std::string_view key = "sk-new") { return write_config_library(fake.host(), settings, key); }
};

// Nothing exists under APPDATA at the start, so the writer has to create both folder levels as
// well as the files.
TEST_F(ConfigLibrary, FreshMachineWritesBothFilesExactly) {
    ASSERT_TRUE(write().ok());
    // The text is compared byte for byte: key order, indentation by two spaces and no line break
    // at the end.
    EXPECT_EQ(read_text(entry),
              "{\n"
              "  \"inferenceProvider\": \"gateway\",\n"
              "  \"inferenceGatewayBaseUrl\": \"https://gw.test\",\n"
              "  \"inferenceGatewayAuthScheme\": \"bearer\",\n"
              "  \"inferenceGatewayApiKey\": \"sk-new\",\n"
              "  \"coworkEgressAllowedHosts\": [\n"
              "    \"dl.velmora.example\",\n"
              "    \"open.feishu.cn\",\n"
              "    \"*.feishu.cn\",\n"
              "    \"*.larksuite.com\"\n"
              "  ]\n"
              "}");
    // `appliedId` has to equal the `id` of the listed entry, which is also the entry's file name
    // without ".json".
    EXPECT_EQ(read_text(meta),
              "{\n"
              "  \"appliedId\": \"06987d69-f5e6-47dd-ac67-e4b7c9a20001\",\n"
              "  \"entries\": [\n"
              "    {\n"
              "      \"id\": \"06987d69-f5e6-47dd-ac67-e4b7c9a20001\",\n"
              "      \"name\": \"Velmora\"\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST_F(ConfigLibrary, ExistingKeysKeepTheirPlaceAndNewOnesGoLast) {
    write_text(entry, R"({"theme":{"dark":true,"n":[]},"inferenceGatewayApiKey":"sk-old","note":"中文 \"q\""})");
    ASSERT_TRUE(write().ok());
    const std::string text = read_text(entry);
    const Json o = Json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : o.items()) keys.push_back(k);
    // The API key was second in the old file and stays second with its new value. The four missing
    // keys are appended in the order a fresh file has them, after the user's own "note".
    EXPECT_EQ(keys, (std::vector<std::string>{"theme", "inferenceGatewayApiKey", "note", "inferenceProvider",
                                              "inferenceGatewayBaseUrl", "inferenceGatewayAuthScheme",
                                              "coworkEgressAllowedHosts"}));
    EXPECT_EQ(o["theme"], Json::parse(R"({"dark":true,"n":[]})"));
    EXPECT_EQ(o["inferenceGatewayApiKey"], "sk-new");
    // Non-ASCII text stays as it is; quotes are escaped; empty array stays [].
    EXPECT_NE(text.find("\"note\": \"中文 \\\"q\\\"\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"n\": []"), std::string::npos) << text;
    EXPECT_FALSE(text.ends_with("\n"));
}

TEST_F(ConfigLibrary, PresentAllowListKeepsItsValueWhateverItIs) {
    // Being present is what counts, not the content: even null, an empty list or a plain text
    // stops the default hosts from being filled in.
    for (const char* value : {"null", "[]", R"(["only.example"])", R"("text")"}) {
        SCOPED_TRACE(value);
        write_text(entry, std::string(R"({"coworkEgressAllowedHosts":)") + value + "}");
        ASSERT_TRUE(write().ok());
        EXPECT_EQ(Json::parse(read_text(entry))["coworkEgressAllowedHosts"], Json::parse(value));
    }
}

TEST_F(ConfigLibrary, UnreadableOrInvalidEntryStartsAfresh) {
    // An entry nested 200,000 levels deep is refused by the reader like one
    // that is not JSON (writing it back would overflow the stack).
    const std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
    // The samples fail for different reasons: broken syntax, no content, a byte that is not UTF-8,
    // text after the object, and nesting that is too deep.
    for (const std::string& content : {std::string("{not json"), std::string(""), std::string("{\"a\":\"\xFF\"}"),
                                      std::string("{\"a\":1} trailing"), deep}) {
        // Each round needs a clean start. Otherwise the empty file, which must leave no backup,
        // would find the one made for "{not json" in the round before.
        fs::remove(fs::path(entry.string() + ".bak"));
        write_text(entry, content);
        ASSERT_TRUE(write().ok());
        // Nothing is salvaged from a refused file, even where a readable object stands before the
        // trailing text.
        EXPECT_FALSE(Json::parse(read_text(entry)).contains("a"));
        EXPECT_EQ(Json::parse(read_text(entry))["inferenceGatewayApiKey"], "sk-new");
        // The replaced bytes are kept beside the entry; an empty file leaves nothing to keep.
        const fs::path kept(entry.string() + ".bak");
        EXPECT_EQ(fs::exists(kept), !content.empty());
        // Compared through a bool so that a failure prints 40 characters at most, not the 400,000
        // brackets of the deep sample.
        if (!content.empty()) EXPECT_TRUE(read_text(kept) == content) << content.substr(0, 40);
    }
}

// Valid JSON of another type is handled differently from unreadable content: the call fails and
// the file keeps its bytes, instead of being replaced by a fresh object.
TEST_F(ConfigLibrary, EntryThatIsNoObjectIsLeftAlone) {
    for (const char* content : {"[1,2]", "42", "\"x\"", "null"}) {
        write_text(entry, content);
        auto r = write();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "config json is not object");
        EXPECT_EQ(read_text(entry), content);
        // The entry is dealt with before the index, so an error there leaves no index behind that
        // would name an entry which was not written.
        EXPECT_FALSE(fs::exists(meta));
    }
}

// The index is written only when it does not exist. Its content is not examined, so even broken
// text naming another entry stays, and the call still succeeds.
TEST_F(ConfigLibrary, ExistingIndexIsNeverTouched) {
    write_text(meta, "{\"appliedId\":\"someone-else\"} not even json");
    ASSERT_TRUE(write().ok());
    EXPECT_EQ(read_text(meta), "{\"appliedId\":\"someone-else\"} not even json");
}

// The blocks share one fixture and run in order. Each undoes what it broke before a later one
// needs it: APPDATA is set back, the folder in the entry's place is removed, and so is the
// dangling link.
TEST_F(ConfigLibrary, ErrorTexts) {
    {
        FakeHost no_appdata;
        EXPECT_EQ(write_config_library(no_appdata.host(), settings, "k").error(),
                  "APPDATA: environment variable not found");
        // Missing, empty and not valid UTF-8 are three separate errors, each found before any
        // folder is made.
        no_appdata.env.vars["APPDATA"] = "";
        EXPECT_EQ(write_config_library(no_appdata.host(), settings, "k").error(), "APPDATA: environment variable is empty");
        no_appdata.env.vars["APPDATA"] = "/tmp/\xFF";
        EXPECT_EQ(write_config_library(no_appdata.host(), settings, "k").error(),
                  "APPDATA: environment variable was not valid unicode");
    }
    {
        // APPDATA is a file: the folder cannot be made.
        write_text(appdata.path() / "file", "x");
        fake.env.vars["APPDATA"] = (appdata.path() / "file").string();
        auto r = write();
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().starts_with("mkdir configLibrary: ")) << r.error();
        fake.env.vars["APPDATA"] = appdata.path().string();
    }
    {
        // The entry's name is taken by a folder.
        fs::create_directories(entry / "inner");
        auto r = write();
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().starts_with("write " + entry.string() + ": ")) << r.error();
        // The text must go on after the prefix, so the reason for the failure is not lost.
        EXPECT_GT(r.error().size(), ("write " + entry.string() + ": ").size());
        fs::remove_all(entry);
    }
    {
        // _meta.json is a link to nowhere: its metadata cannot be read and it
        // cannot be written; the entry stays written.
        fs::create_symlink(appdata.path() / "missing" / "target.json", meta);
        auto r = write();
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().starts_with("write _meta.json: ")) << r.error();
        EXPECT_EQ(Json::parse(read_text(entry))["inferenceGatewayApiKey"], "sk-new");
    }
    {
        // A key that is not UTF-8 cannot be serialised.
        fs::remove(meta);
        // The byte C3 opens a two-byte UTF-8 sequence and must be followed by a byte from 80 to
        // BF; "(" is 28, so the text is invalid and the failure is returned as an error.
        auto r = write("\xC3(");
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().starts_with("serialize: ")) << r.error();
    }
}

TEST(PrettyJson, ControlCharactersEscapedEverythingElseAsItIs) {
    Json o = Json::object();
    // The blank after `\x01` also ends the hex escape; a hex digit in its place would be read as
    // part of it.
    o["k"] = std::string("a\tb\x01 é \\ /");
    o["e"] = Json::object();
    o["n"] = 1.5;
    EXPECT_EQ(*pretty_json(o), "{\n  \"k\": \"a\\tb\\u0001 é \\\\ /\",\n  \"e\": {},\n  \"n\": 1.5\n}");
}

}  // namespace
}  // namespace velmora::testing
