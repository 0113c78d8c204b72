#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "commands/dispatcher.hpp"
#include "support/dispatch.hpp"
#include "support/fakes.hpp"

namespace velmora::testing {
namespace {

using namespace velmora::commands;

// A small table exercising every argument type, sync and async.
Result<Json> echo(Context&, const Args& a) {
    Json out = Json::object();
    out["url"] = a.text("url");
    return out;
}
Result<Json> usage(Context&, const Args& a) {
    Json out = Json::object();
    out["days"] = a.u32("days");
    // An absent optional is written as an explicit null, so a test can compare the key in both
    // cases. Both branches are Json because the conditional needs one common type.
    out["pageSize"] = a.opt_u32("pageSize") ? Json(*a.opt_u32("pageSize")) : Json(nullptr);
    // The hash turns the thread id into a number that JSON can carry, for a test to compare with
    // its own thread's.
    out["thread"] = std::hash<std::thread::id>{}(std::this_thread::get_id());
    return out;
}
Result<Json> fails(Context&, const Args&) { return err("body failed: because"); }
Result<Json> bad_utf8(Context&, const Args&) {
    Json out = Json::object();
    out["name"] = "\xE5\xBC\xA0\xB2\xE2";  // a valid character, then bytes of another encoding
    // The invalid byte in the key checks that object keys are repaired as well as values, and the
    // array checks nested strings.
    out["ok\xFF"] = Json::array({"\xC0\x80", 1});
    return out;
}
Result<Json> bad_utf8_error(Context&, const Args&) { return err("json: last read: '\"\xB2\xE2'"); }
Result<Json> no_args(Context&, const Args&) { return Json(nullptr); }

// The static keeps the returned reference valid after the call. A third field of true in an
// argument entry marks it optional.
const std::vector<CommandSpec>& test_table() {
    static const std::vector<CommandSpec> t = {
        {"open_external", Kind::Sync, {{"url", ArgType::Text}}, echo},
        {"account_usage_logs", Kind::Async, {{"days", ArgType::U32}, {"pageSize", ArgType::U32, true}}, usage},
        {"submit_feedback", Kind::Async, {{"description", ArgType::Text}, {"userId", ArgType::I64, true}}, no_args},
        {"telemetry_set_enabled", Kind::Sync, {{"enabled", ArgType::Bool}}, no_args},
        {"account_status", Kind::Async, {}, fails},
        {"app_get_version", Kind::Sync, {}, bad_utf8},
        {"is_admin", Kind::Sync, {}, no_args},
        {"account_has_used_trial", Kind::Async, {}, bad_utf8_error},
    };
    return t;
}

// Member order matters: ctx is built from the fakes and the runtime above it, and dispatcher from
// ctx. Members are destroyed in reverse, so dispatcher and ctx go before what they were built
// from.
struct DispatcherTest : ::testing::Test {
    FakeHost fake;
    NullSink sink;
    RecordingTelemetry telemetry;
    Runtime runtime{2};
    Context ctx{fake.host(), builtin_settings(), runtime, sink, telemetry, commands::no_shell()};
    Dispatcher dispatcher{ctx, test_table()};

    Result<Json> call(std::string_view name, const std::string& args) {
        return dispatch_and_wait(dispatcher, name, Json::parse(args));
    }
};

// Lookup is case-sensitive, and the error repeats the name as the caller wrote it.
TEST_F(DispatcherTest, UnknownOrMiscasedNamesAreNotFound) {
    EXPECT_EQ(call("Account_status", "{}").error(), "command Account_status not found");
    EXPECT_EQ(call("nope", "{}").error(), "command nope not found");
}

// A null for a required key is a type error, not a missing key. Whole numbers outside the range
// are an "invalid value": 4294967296 is one above the largest u32, 4294967295. A fraction such as
// 1.5 is an "invalid type". An optional argument that is present is checked just as strictly.
TEST_F(DispatcherTest, ArgumentErrorsNameKeyCommandAndReason) {
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    } cases[] = {
        {"open_external", "{}",
         "invalid args `url` for command `open_external`: command open_external missing required key url"},
        {"open_external", R"({"url":null})",
         "invalid args `url` for command `open_external`: invalid type: null, expected a string"},
        {"telemetry_set_enabled", R"({"enabled":"true"})",
         "invalid args `enabled` for command `telemetry_set_enabled`: invalid type: string \"true\", expected a boolean"},
        {"account_usage_logs", R"({"days":-1})",
         "invalid args `days` for command `account_usage_logs`: invalid value: integer `-1`, expected u32"},
        {"account_usage_logs", R"({"days":4294967296})",
         "invalid args `days` for command `account_usage_logs`: invalid value: integer `4294967296`, expected u32"},
        {"account_usage_logs", R"({"days":1.5})",
         "invalid args `days` for command `account_usage_logs`: invalid type: floating point `1.5`, expected u32"},
        {"account_usage_logs", R"({"days":7,"pageSize":"20"})",
         "invalid args `pageSize` for command `account_usage_logs`: invalid type: string \"20\", expected u32"},
        {"submit_feedback", R"({"description":"x","userId":{}})",
         "invalid args `userId` for command `submit_feedback`: invalid type: map, expected i64"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args).error(), c.error) << c.args;
}

TEST_F(DispatcherTest, NullOptionalIsAbsentAndExtraKeysAreIgnored) {
    auto with_null = call("account_usage_logs", R"({"days":7,"pageSize":null,"extra":1})");
    auto without = call("account_usage_logs", R"({"days":7})");
    ASSERT_TRUE(with_null.ok()) << with_null.error();
    EXPECT_EQ((*with_null)["pageSize"], nullptr);
    EXPECT_EQ((*without)["pageSize"], nullptr);
    EXPECT_EQ((*call("account_usage_logs", R"({"days":7,"pageSize":20})"))["pageSize"], 20);
    EXPECT_TRUE(call("is_admin", R"({"anything":[1,2]})").ok());
    // A command without arguments also accepts null in place of an object.
    EXPECT_TRUE(call("is_admin", "null").ok());
}

TEST_F(DispatcherTest, SyncRunsInsideTheCallAsyncOnTheRuntime) {
    bool answered = false;
    dispatcher.dispatch("open_external", Json::parse(R"({"url":"https://x"})"), [&](Result<Json> r) {
        answered = true;
        EXPECT_EQ((*r)["url"], "https://x");
    });
    // Nothing waits here, so this holds only if the callback ran inside dispatch.
    EXPECT_TRUE(answered);

    auto r = call("account_usage_logs", R"({"days":1})");
    EXPECT_NE((*r)["thread"], std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

TEST_F(DispatcherTest, AsyncArgumentErrorComesAfterDispatchReturned) {
    // Hold the runtime's only worker so the task cannot run before dispatch returns.
    Runtime one{1};
    // A separate context on a one-worker runtime is needed: the fixture's runtime has two workers,
    // and the free one could answer while the other is held.
    Context c1{fake.host(), builtin_settings(), one, sink, telemetry, commands::no_shell()};
    Dispatcher d(c1, test_table());
    std::promise<void> release;
    // share() gives a copyable future, so the closure holding it can be copied too.
    one.spawn([f = release.get_future().share()] { f.wait(); });
    std::promise<Result<Json>> p;
    auto answer = p.get_future();
    d.dispatch("account_usage_logs", Json::object(), [&](Result<Json> r) { p.set_value(std::move(r)); });
    // A zero wait only polls. The missing key has not been reported yet, although finding it needs
    // no body to run.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // The worker must be let go before answer.get(), which would otherwise block forever.
    release.set_value();
    EXPECT_EQ(answer.get().error(),
              "invalid args `days` for command `account_usage_logs`: command account_usage_logs missing required key days");
}

TEST_F(DispatcherTest, BodyErrorsPassUnchanged) {
    EXPECT_EQ(call("account_status", "{}").error(), "body failed: because");
}

// Bytes that are not UTF-8 in a value or an error text reach the page as
// U+FFFD, one for each invalid sequence; the command still answers.
TEST_F(DispatcherTest, InvalidUtf8IsReplacedNotRejected) {
    auto r = call("app_get_version", "{}");
    ASSERT_TRUE(r.ok()) << r.error();
    // The three bytes E5 BC A0 are one valid character and stay. B2 and the cut-off E2 become one
    // U+FFFD (EF BF BD) each, FF in the key becomes one, and C0 80 becomes two.
    EXPECT_EQ(r->dump(), "{\"name\":\"\xE5\xBC\xA0\xEF\xBF\xBD\xEF\xBF\xBD\","
                         "\"ok\xEF\xBF\xBD\":[\"\xEF\xBF\xBD\xEF\xBF\xBD\",1]}");
    auto e = call("account_has_used_trial", "{}");
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error(), "json: last read: '\"\xEF\xBF\xBD\xEF\xBF\xBD'");
}

TEST(CommandTable, NamesAreUniqueAndTelemetryCommandsAreThere) {
    std::set<std::string> names;
    // insert gives false in second for a name already in the set, so a duplicate fails with its
    // name printed.
    for (const auto& spec : command_table()) EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    EXPECT_TRUE(names.count("telemetry_get_enabled"));
    EXPECT_TRUE(names.count("telemetry_set_enabled"));
}

TEST(TelemetryCommands, ReadAndWriteTheSwitch) {
    FakeHost fake;
    std::string stored = "0x1";
    // Stands in for the registry tool: an "add" stores its eighth argument as 0x0 or 0x1, and each
    // call prints the stored value as a query would. Writing false thus stores "0x0", which the
    // later read turns back into false. The index 7 depends on the order of the arguments the
    // command passes.
    fake.runner.answer = [&](const Call& c) -> Result<platform::ProcessOutput> {
        if (c.args[0] == "add") stored = c.args[7] == "0" ? "0x0" : "0x1";
        return exited(0, "    TelemetryEnabled    REG_DWORD    " + stored + "\r\n");
    };
    NullSink sink;
    RecordingTelemetry telemetry;
    Runtime runtime{1};
    Context ctx{fake.host(), builtin_settings(), runtime, sink, telemetry, commands::no_shell()};
    Dispatcher d(ctx, command_table());
    Result<Json> last = Json(nullptr);
    // The answer is read straight after dispatch, which relies on both telemetry commands being
    // sync.
    d.dispatch("telemetry_set_enabled", Json::parse(R"({"enabled":false})"), [&](Result<Json> r) { last = r; });
    EXPECT_EQ(*last, nullptr);
    d.dispatch("telemetry_get_enabled", Json::object(), [&](Result<Json> r) { last = r; });
    EXPECT_EQ(*last, false);
}

}  // namespace
}  // namespace velmora::testing
