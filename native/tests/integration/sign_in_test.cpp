// Sign-in, registration and the password reset through the dispatcher,
// against the maker simulation, with the session in a fake credential store
// and Claude Desktop's side answered by a fake runner.
#include <gtest/gtest.h>

#include <algorithm>

#include "account/key_commands.hpp"
#include "account/session.hpp"
#include "support/dispatch.hpp"
#include "support/fakes.hpp"
#include "support/maker_sim.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {
namespace {

using sim::MakerSim;
using Event = RecordingTelemetry::Event;

class SignIn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.start());
        // The order matters: the simulation has to be running before its address goes into the
        // settings, and the dispatcher is built on the finished context.
        ctx.emplace(commands::Context{fake.host(), settings_at(sim.base_url()), runtime, sink, telemetry, commands::no_shell()});
        dispatcher.emplace(*ctx, commands::command_table());
        // Claude Desktop's side: the policy value holds `policy`; writes succeed.
        fake.runner.answer = [this](const Call& c) -> Result<platform::ProcessOutput> {
            // An empty `policy` answers with exit code 1, as `reg` does for a missing value.
            // Otherwise the value is printed in the tool's layout, with four spaces between name,
            // type and data.
            if (c.program == "reg" && c.args[0] == "query")
                return policy.empty() ? exited(1) : exited(0, "    inferenceGatewayApiKey    REG_SZ    " + policy + "\r\n");
            // In "add KEY /v NAME /t TYPE /d DATA /f", counted from 0, the name is argument 3 and
            // the data is argument 7. Writes to other values succeed without being kept.
            if (c.program == "reg" && c.args[0] == "add" && c.args[3] == "inferenceGatewayApiKey") policy = c.args[7];
            return exited(0);
        };
        // Files looked up under APPDATA come from an empty temporary folder and not from the
        // user's own profile.
        fake.env.vars["APPDATA"] = appdata.path().string();
    }

    Result<Json> call(std::string_view name, const Json& args) { return dispatch_and_wait(*dispatcher, name, args); }
    Json login(const std::string& password) {
        return Json{{"email", MakerSim::DEFAULT_EMAIL}, {"password", password}, {"rememberMe", false}};
    }
    // Lets a test look at one kind of event without depending on what else the same command
    // recorded.
    std::vector<Event> events_named(const std::string& type) {
        std::vector<Event> out;
        for (const auto& e : telemetry.events)
            if (e.type == type) out.push_back(e);
        return out;
    }
    // Claude Desktop is started by way of `explorer.exe`, so these calls are counted as launches.
    // The comparison adds 0 or 1.
    size_t launches() {
        size_t n = 0;
        for (const auto& c : fake.runner.calls) n += c.program == "explorer.exe";
        return n;
    }

    MakerSim sim;
    FakeHost fake;
    TempDir appdata;
    NullSink sink;
    RecordingTelemetry telemetry;
    Runtime runtime{2};
    std::optional<commands::Context> ctx;
    // Destroyed before the context it was built on, which in turn goes before the runtime, the
    // telemetry and the fakes.
    std::optional<commands::Dispatcher> dispatcher;
    // Shared between the tests and the fake runner: a test sets it to stand for a key that is
    // already in place, or reads it to see which key was applied.
    std::string policy;
};

TEST_F(SignIn, LoginStoresTheSessionAppliesTheKeyAndAnswersTheUser) {
    auto user = call("account_login", login(MakerSim::DEFAULT_PASSWORD));
    ASSERT_TRUE(user.ok()) << user.error();
    EXPECT_EQ((*user)["id"], MakerSim::DEFAULT_USER_ID);
    // The two items are the access token and the user id.
    EXPECT_EQ(fake.credentials.items.size(), 2u);
    EXPECT_EQ(account::load_user_id(fake.host()), MakerSim::DEFAULT_USER_ID);
    EXPECT_EQ(policy, MakerSim::DEFAULT_API_KEY);
    // The command's `email` is sent as `username` and `rememberMe` as `remember_me`. Comparing the
    // whole text also fixes the order of the fields.
    EXPECT_EQ(sim.requests_to("/api/v1/auth/login").at(0).body,
              R"({"username":"user@example.com","password":"correct horse","remember_me":false})");
    EXPECT_EQ(events_named("account_login"), (std::vector<Event>{{"account_login", "ok", std::nullopt}}));
    EXPECT_EQ(events_named("auto_apply_key"), (std::vector<Event>{{"auto_apply_key", "changed", std::nullopt}}));
    // The sign-in is recorded before the key is applied.
    auto first = [this](const std::string& type) {
        // Gives the position of the first event of a type, or the number of events when there is
        // none, so a missing sign-in event could not pass as the earlier one.
        return std::find_if(telemetry.events.begin(), telemetry.events.end(),
                            [&](const Event& e) { return e.type == type; }) -
               telemetry.events.begin();
    };
    EXPECT_LT(first("account_login"), first("auto_apply_key"));
    // The key has changed from nothing to the account's key, and that leads to one launch.
    EXPECT_EQ(launches(), 1u);
}

TEST_F(SignIn, RejectedPasswordRecordsFailAndStoresNothing) {
    auto r = call("account_login", login("wrong"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), R"(HTTP 401: {"detail":"Incorrect email or password"})");
    // The event carries the same text that the caller gets. It is the only event, so the key step
    // did not run after the refusal.
    EXPECT_EQ(telemetry.events, (std::vector<Event>{{"account_login", "fail", r.error()}}));
    EXPECT_TRUE(fake.credentials.items.empty());
}

TEST_F(SignIn, ATokenThatCannotBeStoredRejectsAndRecordsNothing) {
    // The password is right and the server accepts it; the failure comes afterwards, when the
    // token is to be stored. That step precedes both the sign-in event and the key, so neither
    // happens.
    fake.credentials.fail_write = "no secret service";
    auto r = call("account_login", login(MakerSim::DEFAULT_PASSWORD));
    EXPECT_EQ(r.error(), "keyring set: no secret service");
    EXPECT_TRUE(telemetry.events.empty());
    EXPECT_EQ(launches(), 0u);
}

TEST_F(SignIn, AnswerWithoutUserIsAJsonFailureAndNothingIsStored) {
    // The scripted reply takes the place of the simulation's own answer: status 200 with a token
    // but no user.
    sim.script("POST", "/api/v1/auth/login", sim::Reply{200, R"({"access_token":"t"})"});
    auto r = call("account_login", login(MakerSim::DEFAULT_PASSWORD));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("json: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("missing field `user`"), std::string::npos) << r.error();
    // The token in the answer was usable by itself, yet it is not kept: the answer has to be
    // complete before anything is stored.
    EXPECT_TRUE(fake.credentials.items.empty());
}

TEST_F(SignIn, SparseUserIsAcceptedAndAnAccountWithoutKeyAppliesNothing) {
    sim.script("POST", "/api/v1/auth/login",
               sim::Reply{200, R"({"access_token":"t","user":{"id":"u-9","username":"n","extra":1}})"});
    // An empty `api_key` is how the server says that the account has no key.
    sim.script("GET", "/api/v1/apikeys/desktop/active", sim::Reply{200, R"({"api_key":"","key_prefix":"sk"})"});
    auto user = call("account_login", login(MakerSim::DEFAULT_PASSWORD));
    ASSERT_TRUE(user.ok()) << user.error();
    // Missing fields are filled in, most with null but `activation_status` with an empty string,
    // and the unknown `extra` is dropped.
    EXPECT_EQ(user->dump(),
              R"({"id":"u-9","username":"n","email":null,"activation_status":"","balance_usd":null,"total_spent":null})");
    // No key means no event at all, which differs from the `noop` recorded when the key is already
    // in place.
    EXPECT_TRUE(events_named("auto_apply_key").empty());
    EXPECT_TRUE(policy.empty());
}

TEST_F(SignIn, SameKeyIsANoopWithoutRestart) {
    // Set in advance to the key that the simulation will return, so the comparison finds nothing
    // to write and nothing to restart for.
    policy = MakerSim::DEFAULT_API_KEY;
    ASSERT_TRUE(call("account_login", login(MakerSim::DEFAULT_PASSWORD)).ok());
    EXPECT_EQ(events_named("auto_apply_key"), (std::vector<Event>{{"auto_apply_key", "noop", std::nullopt}}));
    EXPECT_EQ(launches(), 0u);
}

TEST_F(SignIn, RegistrationSendsItsBodyInOrder) {
    auto r = call("account_register", Json{{"email", "new@example.com"},
                                           {"password", "pw"},
                                           {"code", MakerSim::EMAIL_CODE},
                                           {"turnstileToken", ""}});
    ASSERT_TRUE(r.ok()) << r.error();
    // The user name is filled from the email and the source is always `tray` here. An empty
    // `turnstile_token` is sent as an empty string and not left out.
    EXPECT_EQ(sim.requests_to("/api/v1/auth/register").at(0).body,
              R"({"email":"new@example.com","password":"pw","email_code":"246810","username":"new@example.com","register_source":"tray","turnstile_token":""})");
    EXPECT_EQ(events_named("account_register"), (std::vector<Event>{{"account_register", "ok", std::nullopt}}));
}

TEST_F(SignIn, CodeAndResetCommandsResolveNullForAnyJsonAnswer) {
    // An object without any fields is enough, since the command needs the answer to be JSON but
    // takes nothing from it.
    sim.script("POST", "/api/v1/auth/request-password-reset", sim::Reply{200, "{}"});
    struct Case {
        const char* command;
        Json args;
        const char* path;
        const char* body;
    } cases[] = {
        {"account_send_register_code", Json{{"email", "a@b.c"}, {"turnstileToken", "tt"}},
         "/api/v1/auth/send-register-code", R"({"email":"a@b.c","register_source":"tray","turnstile_token":"tt"})"},
        {"account_request_password_reset", Json{{"email", "a@b.c"}}, "/api/v1/auth/request-password-reset",
         R"({"username":"a@b.c","email":"a@b.c"})"},
        {"account_reset_password", Json{{"email", MakerSim::DEFAULT_EMAIL}, {"code", MakerSim::EMAIL_CODE}, {"newPassword", "n"}},
         "/api/v1/auth/reset-password",
         R"({"email":"user@example.com","verification_code":"246810","new_password":"n"})"},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        ASSERT_TRUE(r.ok()) << c.command << ": " << r.error();
        EXPECT_EQ(*r, nullptr);
        EXPECT_EQ(sim.requests_to(c.path).at(0).body, c.body);
    }
    // None of the three commands above records an event, even when it succeeds.
    EXPECT_TRUE(telemetry.events.empty());
    // The answer is ignored but still parsed, so status 200 with text that is not JSON is a
    // failure.
    sim.script("POST", "/api/v1/auth/send-register-code", sim::Reply{200, "not json"});
    auto bad = call("account_send_register_code", Json{{"email", "a"}, {"turnstileToken", ""}});
    EXPECT_EQ(bad.error().rfind("json: ", 0), 0u) << bad.error();
}

TEST_F(SignIn, OpenClaudeWithoutSessionOnlyLaunches) {
    auto r = call("account_open_claude", Json::object());
    ASSERT_TRUE(r.ok()) << r.error();
    // Without a stored token there is nothing to ask the server with, so the key step is left out
    // silently and only the launch remains.
    EXPECT_TRUE(sim.requests_to("/api/v1/apikeys/desktop/active").empty());
    EXPECT_TRUE(events_named("auto_apply_key").empty());
    EXPECT_EQ(launches(), 1u);
}

TEST_F(SignIn, FetchFailureIsRecordedAndTheCommandStillLaunches) {
    // Put straight into the fake under the target name that loading uses. The simulation does not
    // know this token and answers 401.
    fake.credentials.items["access_token.Velmora-Tray"] = "expired";
    auto r = call("account_open_claude", Json::object());
    ASSERT_TRUE(r.ok()) << r.error();
    auto applied = events_named("auto_apply_key");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].status, "fetch_fail");
    // `value_or` makes an event without an error text fail this check, where reading the empty
    // optional would be undefined.
    EXPECT_EQ(applied[0].error.value_or("").rfind("HTTP 401: ", 0), 0u);
    // The failed fetch appears in telemetry only; the user's command succeeds and the program is
    // still launched.
    EXPECT_EQ(launches(), 1u);
}

}  // namespace
}  // namespace velmora::testing
