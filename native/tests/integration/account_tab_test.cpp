// The account tab's commands through the dispatcher against the maker
// simulation over loopback: status, trial, API keys and the key switch,
// plans, payments, usage and payment history. The session lives in a fake
// credential store; Claude Desktop's side is answered by a fake runner.
#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <ctime>
#include <future>
#include <map>
#include <thread>

#include "account/session.hpp"
#include "commands/dispatcher.hpp"
#include "common/http.hpp"
#include "common/json_read.hpp"
#include "common/runtime.hpp"
#include "common/settings.hpp"
#include "support/dispatch.hpp"
#include "support/fakes.hpp"
#include "support/maker_sim.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace velmora::testing {
namespace {

using sim::MakerSim;

// Compared with dumped text, so the order of the keys and the explicit nulls are part of what is
// checked.
constexpr const char* kNoSession =
    R"({"logged_in":false,"user":null,"activated":false,"api_key":null,"api_key_prefix":null,"registry_key_prefix":null,"subscription":null,"error":null})";

// Tests call commands through a real dispatcher, while the simulation records the requests and the
// fakes record the programs run and the credentials kept. A test usually signs in, scripts
// replies, calls a command and then looks at all three records. ctx and dispatcher are declared
// after the host, sink, telemetry and runtime they are built from, so they are destroyed before
// them.
class AccountTab : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.start());
        use_base(sim.base_url());
        // Claude Desktop's side: the policy value holds `policy`; reg add
        // succeeds unless `reg_refuses`; every other program starts.
        fake.runner.answer = [this](const Call& c) -> Result<platform::ProcessOutput> {
            // The answer imitates the output line of reg query: value name, type, data. An empty
            // policy stands for a value that does not exist, which reg reports with exit code 1.
            if (c.program == "reg" && c.args[0] == "query")
                return policy.empty() ? exited(1) : exited(0, "    inferenceGatewayApiKey    REG_SZ    " + policy + "\r\n");
            if (c.program == "reg" && c.args[0] == "add") {
                if (reg_refuses) return exited(1, "", "ERROR: Access is denied.");
                // The arguments follow reg add KEY /v NAME /t TYPE /d DATA, so counting from "add"
                // as 0 the name is at 3 and the data at 7. Storing the data lets a later query
                // return what was written. Other value names succeed without being kept.
                if (c.args[3] == "inferenceGatewayApiKey") policy = c.args[7];
            }
            // This is an error Result, meaning that the program could not be started at all,
            // unlike a program that ran and gave a non-zero exit code.
            if (c.program == "explorer.exe" && !claude_starts) return err("program not found: explorer.exe");
            return exited(0);
        };
        // Gives the fake environment an application data directory that belongs to this test
        // alone.
        fake.env.vars["APPDATA"] = appdata.path().string();
    }

    // The base address goes in with the settings when the context is built, so changing it means
    // building context and dispatcher anew. The credentials live in fake and outlast the change,
    // which lets a test sign in against the simulation and then point the same session elsewhere.
    // Call it only between commands, since it replaces the objects that run them.
    void use_base(const std::string& base) {
        ctx.emplace(commands::Context{fake.host(), settings_at(base), runtime, sink, telemetry, commands::no_shell()});
        dispatcher.emplace(*ctx, commands::command_table());
    }

    // Skips the login command: the simulation issues a token, and token and user id go straight
    // into the fake credential store. The token member keeps the latest one for expect_request and
    // for comparisons.
    std::string sign_in(const std::string& user_id = MakerSim::DEFAULT_USER_ID) {
        token = sim.issue_token(user_id);
        EXPECT_TRUE(account::save_access_token(fake.host(), token).ok());
        account::save_user_id(fake.host(), user_id);
        return token;
    }

    // Blocks until the command has answered. A test that must act while a command is still running
    // has to use dispatcher->dispatch itself.
    Result<Json> call(std::string_view name, const Json& args = Json::object()) {
        return dispatch_and_wait(*dispatcher, name, args);
    }
    // Expects success and returns the answer as text. After a failure it records the error and
    // returns an empty string, so the caller's comparison fails as well instead of reading a
    // missing value.
    std::string ok(std::string_view name, const Json& args = Json::object()) {
        auto r = call(name, args);
        EXPECT_TRUE(r.ok()) << name << ": " << r.error();
        return r ? r->dump() : std::string();
    }
    // The mirror of ok: expects failure and returns the error text. The streamed r->dump() is
    // evaluated only if the expectation fails, which is when there is a value to dump.
    std::string fails(std::string_view name, const Json& args = Json::object()) {
        auto r = call(name, args);
        EXPECT_FALSE(r.ok()) << name << ": " << r->dump();
        return r ? std::string() : r.error();
    }

    // The one request sent: its method, target and the session's bearer
    // token (or none) with the client header.
    void expect_request(const char* method, const std::string& target, bool bearer, const std::string& body = "") {
        // Looks at the whole log, so anything sent earlier in the test must be cleared with
        // sim.clear_log() first. That strictness also proves that the command sent nothing besides
        // the expected request.
        auto log = sim.requests();
        ASSERT_EQ(log.size(), 1u) << target;
        EXPECT_EQ(log[0].method, method);
        EXPECT_EQ(log[0].target, target);
        EXPECT_EQ(log[0].header("X-Velmora-Client"), "tray");
        // Comparing with nullopt demands that the header is absent, which an empty header would
        // not satisfy.
        EXPECT_EQ(log[0].header("Authorization"), bearer ? std::optional<std::string>("Bearer " + token) : std::nullopt);
        EXPECT_EQ(log[0].body, body);
    }
    // Lists the requests in the order of the simulation's log, so a comparison with it checks both
    // which requests were made and their sequence.
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const auto& r : sim.requests()) out.push_back(r.method + " " + r.target);
        return out;
    }
    // Keeps only the program and its first argument, such as "reg add" or "taskkill /F", which is
    // enough to check what ran and in which order. The lock is the runner's own, since commands
    // can still be recording calls on other threads.
    std::vector<std::string> programs() {
        std::lock_guard lock(fake.runner.mu);
        std::vector<std::string> out;
        for (const auto& c : fake.runner.calls)
            out.push_back(c.program + (c.args.empty() ? "" : " " + c.args[0]));
        return out;
    }
    // True while any credential is left, so a false result means that both the token and the user
    // id are gone.
    bool session_stored() { return !fake.credentials.items.empty(); }

    MakerSim sim;
    FakeHost fake;
    TempDir appdata;
    NullSink sink;
    RecordingTelemetry telemetry;
    Runtime runtime{2};
    // Both are optional so that use_base can construct them in SetUp and again in the middle of a
    // test.
    std::optional<commands::Context> ctx;
    std::optional<commands::Dispatcher> dispatcher;
    // policy is the fake registry's single value, read and written by the runner's answer; empty
    // means that the value is absent.
    std::string policy, token;
    // Switches read at the moment a program is run, so a test can flip them between two commands.
    bool reg_refuses = false, claude_starts = true;
};

// ---- account_status ---------------------------------------------------------

TEST_F(AccountTab, StatusWithoutSessionAsksNothingAndRunsNothing) {
    // With a value there to be found, the null registry_key_prefix in the answer shows that the
    // policy was not read.
    policy = "sk-vel-anything";
    EXPECT_EQ(ok("account_status"), kNoSession);
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_TRUE(programs().empty());
}

TEST_F(AccountTab, StatusOfAnActivatedAccountGathersProfileKeyPlanAndPolicy) {
    sign_in();
    // Deliberately longer than the account's own key, so the two can be told apart in the answer.
    // registry_key_prefix is the first 11 characters, "sk-vel-1001", without dots, while
    // api_key_prefix carries them.
    policy = "sk-vel-1001-4f9a2c-0000000000000000000000";  // 40 characters
    // The subscription is spliced in from the simulation because its dates move with the clock.
    // Entry 1, the active plan, is expected although another one is listed before it.
    EXPECT_EQ(ok("account_status"),
              R"({"logged_in":true,"user":{"id":"u-1001","username":"user@example.com","email":"user@example.com","activation_status":"activated","balance_usd":"12.50","total_spent":"3.20"},)"
              R"("activated":true,"api_key":"sk-vel-1001-4f9a2c","api_key_prefix":"sk-vel-1001...","registry_key_prefix":"sk-vel-1001",)"
              R"("subscription":)" + sim.account()["subscriptions"][1].dump() + R"(,"error":null})");
    EXPECT_EQ(sim.account()["subscriptions"][1]["id"], "s-2");
    // The profile comes first because its result decides whether the key and the plan are asked
    // for at all.
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/users/me", "GET /api/v1/apikeys/desktop/active",
                                                   "GET /api/v1/subscriptions/me?include_expired=true"}));
    for (const auto& r : sim.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer " + token);
    // Reading the status records no telemetry event.
    EXPECT_TRUE(telemetry.events.empty());
}

// The simulation's account is one a user could have today: a running plan
// that ends ahead, a week of use that is the last seven days, calls within
// it, a recent paid order. (Checked against the clock with a day's slack at
// the edges, so a run across midnight passes too.)
TEST_F(AccountTab, TheSimulatedAccountLivesInThePresent) {
    // The texts end in Z, so timegm is used to read the fields as UTC; mktime would shift them by
    // the local time zone. The zeroed tm matters because strptime sets only the fields its format
    // names.
    const auto when = [](const Json& text) {
        std::tm tm{};
        const std::string t = text.get<std::string>();
        EXPECT_NE(strptime(t.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr) << t;
        return timegm(&tm);
    };
    constexpr std::time_t day = 86400;
    const std::time_t now = std::time(nullptr);
    const Json account = sim.account();
    const Json& trial = account["subscriptions"][0];
    const Json& running = account["subscriptions"][1];
    EXPECT_EQ(running["status"], "active");
    EXPECT_LT(when(running["start_date"]), now);
    EXPECT_GT(when(running["end_date"]), now + 7 * day);
    EXPECT_LT(when(trial["end_date"]), when(running["start_date"]));
    const Json& daily = account["daily"];
    ASSERT_EQ(daily.size(), 7u);
    // The last entry is today's date taken at midnight, up to a day behind now. If the account was
    // made just before midnight and the clock is read just after, the gap is slightly over one
    // day, still within the two days allowed below.
    const std::time_t last = when(Json(daily[6]["date"].get<std::string>() + "T00:00:00Z"));
    EXPECT_LE(last, now);
    EXPECT_GT(last, now - 2 * day);
    // Entries must be consecutive days, oldest first: entry 0 lies six days before the last one,
    // and entry 6 is the last one itself.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(when(Json(daily[i]["date"].get<std::string>() + "T00:00:00Z")), last - (6 - i) * day) << i;
    for (const auto& log : account["logs"]) {
        EXPECT_LT(when(log["created_at"]), now);
        EXPECT_GT(when(log["created_at"]), now - 7 * day);
    }
    const Json& order = account["history"][0];
    EXPECT_LT(when(order["paid_at"]), now);
    EXPECT_GT(when(order["paid_at"]), now - 30 * day);
    // The paid order and the running plan belong together: the plan starts at the moment of
    // payment.
    EXPECT_EQ(order["paid_at"], running["start_date"]);
}

TEST_F(AccountTab, ProfileRefusedAs401Or403EndsTheSession) {
    // The second refusal has an empty body, so the status code alone must be enough to end the
    // session.
    const sim::Reply refusals[] = {{401, R"({"detail":"Could not validate credentials"})"}, {403, ""}};
    for (const auto& refusal : refusals) {
        // Needed in each round, because the refusal of the round before has emptied the credential
        // store.
        sign_in();
        // The final 1 limits the scripted reply to one request; later ones get the simulation's
        // own answer again. Without a count the reply stays in place.
        sim.script("GET", "/api/v1/users/me", refusal, 1);
        EXPECT_EQ(ok("account_status"),
                  R"({"logged_in":false,"user":null,"activated":false,"api_key":null,"api_key_prefix":null,"registry_key_prefix":null,"subscription":null,"error":"登录已过期"})");
        EXPECT_FALSE(session_stored()) << refusal.status;
        // Signed out from now on: the plain no-session shape.
        EXPECT_EQ(ok("account_status"), kNoSession);
    }
}

// Only the web API's refusal ends the session: a failure whose text merely
// holds 401 or 403 (a port, a byte count, a server error's body) keeps it.
TEST_F(AccountTab, NumbersInOtherProfileFailuresKeepTheSession) {
    // A loopback port whose number holds 401, bound but not listening, so
    // that a connection to it is refused and nobody else can take it.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket closed(io);
    closed.open(boost::asio::ip::tcp::v4());
    unsigned short closed_port = 0;
    // Each candidate contains the digits 401. Several are listed because any of them may be taken
    // on the machine; a failed bind leaves the socket open for the next try.
    for (unsigned short port : {4013, 14013, 24013, 34013, 40130, 40131, 40132, 40133, 44013, 54013}) {
        boost::system::error_code ec;
        closed.bind({boost::asio::ip::address_v4::loopback(), port}, ec);
        if (!ec) {
            closed_port = port;
            break;
        }
    }
    // Checked before the server thread is started, so leaving the test here abandons no running
    // thread.
    ASSERT_NE(closed_port, 0) << "no free loopback port with 401 in its number";

    // A server that promises 8026 bytes, sends 4013 and closes the connection.
    httplib::Server cut;
    cut.Get("/api/v1/users/me", [](const httplib::Request&, httplib::Response& res) {
        // 8026 is twice 4013. The first call, at offset 0, writes 4013 spaces. The next call comes
        // with a larger offset and returns false, which makes httplib give up the connection with
        // half of the announced body unsent.
        res.set_content_provider(8026, "application/json",
                                 [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;
                                     const std::string half(4013, ' ');
                                     return sink.write(half.data(), half.size());
                                 });
    });
    const int cut_port = cut.bind_to_any_port("127.0.0.1");
    ASSERT_GT(cut_port, 0);
    // Bound and listening already: connections wait in the backlog until it serves.
    std::thread serving([&] { cut.listen_after_bind(); });

    // One profile failure whose text happens to contain 401 or 403 without being the web API's
    // refusal of the token.
    struct Case {
        const char* what;
        std::string base;                 // empty: the simulation, with the reply below
        sim::Reply reply;
        const char* starts;               // how the failure text begins
    };
    const Case cases[] = {
        {"server error naming 403", "", {500, R"({"detail":"upstream said 403"})"}, "HTTP 500: "},
        {"bad gateway naming 401", "", {502, "401 from upstream"}, "HTTP 502: "},
        {"connection refused", "http://127.0.0.1:" + std::to_string(closed_port), {}, "http: "},
        {"answer cut short", "http://127.0.0.1:" + std::to_string(cut_port), {}, "json: "},
    };
    for (const auto& c : cases) {
        // Back to the simulation first, since the round before may have left the dispatcher
        // pointing at another address.
        use_base(sim.base_url());
        sign_in();
        // The address is changed only after signing in, so the request goes to the broken service
        // with a session that is otherwise valid.
        if (c.base.empty()) sim.script("GET", "/api/v1/users/me", c.reply, 1);
        else use_base(c.base);
        auto r = call("account_status");
        ASSERT_TRUE(r.ok()) << c.what;
        const std::string error = (*r)["error"].get<std::string>();
        // rfind with position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(error.rfind(c.starts, 0), 0u) << c.what << ": " << error;
        // Checks the case itself: without one of these numbers in the text, keeping the session
        // would prove nothing.
        EXPECT_TRUE(error.find("401") != std::string::npos || error.find("403") != std::string::npos)
            << c.what << ": " << error;
        EXPECT_EQ((*r)["logged_in"], true) << c.what;
        EXPECT_TRUE((*r)["user"].is_null()) << c.what;
        EXPECT_TRUE(session_stored()) << c.what;
        EXPECT_EQ(account::load_access_token(fake.host()), token) << c.what;
        // Both credentials must survive unchanged, so the test compares their values as well as
        // their presence.
        EXPECT_EQ(account::load_user_id(fake.host()), MakerSim::DEFAULT_USER_ID) << c.what;
    }

    // With the service back, the kept session is signed in as before.
    use_base(sim.base_url());
    auto now = call("account_status");
    ASSERT_TRUE(now.ok());
    EXPECT_EQ((*now)["logged_in"], true);
    EXPECT_EQ((*now)["user"]["id"], MakerSim::DEFAULT_USER_ID);
    EXPECT_TRUE((*now)["error"].is_null());
    // listen_after_bind returns only after stop, so the join has to come second or it would wait
    // forever.
    cut.stop();
    serving.join();
}

// A refusal of the token a profile request sent, arriving after the user
// signed in again, ends nothing: the new session stays.
TEST_F(AccountTab, ALateRefusalOfAnOldTokenKeepsTheNewSession) {
    const std::string old_token = sign_in();
    // Holding the path parks the request inside the simulation, which opens the window in which
    // the second login takes place.
    sim.hold("GET", "/api/v1/users/me", true);
    sim.script("GET", "/api/v1/users/me", {401, R"({"detail":"Could not validate credentials"})"}, 1);
    std::promise<Result<Json>> status;
    // Dispatched without waiting, because call would block on the held request. The callback
    // refers to the local promise, which is safe to leave scope only once the future has been read
    // below.
    dispatcher->dispatch("account_status", Json::object(), [&](Result<Json> r) { status.set_value(std::move(r)); });
    // Waiting for the request to arrive makes sure that it was sent with the old token. Without
    // this the login could win the race and the refusal would concern the new token.
    auto held = sim.wait_for_request("/api/v1/users/me", GENEROUS_DEADLINE);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->header("Authorization"), "Bearer " + old_token);

    // Signed in again while the profile request waits.
    auto login = call("account_login", Json{{"email", MakerSim::DEFAULT_EMAIL},
                                            {"password", MakerSim::DEFAULT_PASSWORD},
                                            {"rememberMe", true}});
    ASSERT_TRUE(login.ok()) << login.error();
    const auto new_token = account::load_access_token(fake.host());
    ASSERT_TRUE(new_token);
    // The case depends on two different tokens, since an identical one could not be told from the
    // refused one.
    ASSERT_NE(*new_token, old_token);

    sim.hold("GET", "/api/v1/users/me", false);  // now answered 401
    auto answer = status.get_future().get();
    ASSERT_TRUE(answer.ok()) << answer.error();
    // The late command still reports the refusal of its own request; only the stored credentials
    // are left alone.
    EXPECT_EQ((*answer)["error"], "登录已过期");
    EXPECT_EQ(account::load_access_token(fake.host()), new_token);
    EXPECT_EQ(account::load_user_id(fake.host()), MakerSim::DEFAULT_USER_ID);
    // The scripted 401 was good for one request, so this profile request is answered normally and
    // proves that the new session works.
    auto now = call("account_status");
    ASSERT_TRUE(now.ok()) << now.error();
    EXPECT_EQ((*now)["logged_in"], true);
    EXPECT_EQ((*now)["user"]["id"], MakerSim::DEFAULT_USER_ID);
}

// A profile whose name is in another encoding (GBK bytes, not UTF-8) is not
// JSON: the profile request fails with the reader's message. That message
// quotes the bytes; the page receives them as U+FFFD, the user stays signed
// in, and no library tag or exception text reaches the page.
TEST_F(AccountTab, AProfileThatIsNotUtf8KeepsTheSessionAndAnswers) {
    sign_in();
    policy = "sk-vel-held-by-claude";
    // Given without a count, so both rounds below receive the same broken profile.
    sim.script("GET", "/api/v1/users/me", {200, "{\"id\":\"u-1001\",\"username\":\"\xD5\xC5\xC8\xFD\"}"});
    // The second round shows that the first failure left nothing behind that changes the answer.
    for (int round = 0; round < 2; ++round) {
        auto r = call("account_status");
        ASSERT_TRUE(r.ok()) << r.error();
        // Strict JSON output rejects invalid UTF-8, so this fails if the raw bytes are still in
        // the message.
        ASSERT_TRUE(json::dump(*r).ok());
        EXPECT_EQ((*r)["logged_in"], true);
        EXPECT_TRUE((*r)["user"].is_null());
        const std::string error = (*r)["error"].get<std::string>();
        EXPECT_EQ(error.rfind("json: ", 0), 0u) << error;
        // These three bytes are U+FFFD encoded in UTF-8.
        EXPECT_NE(error.find("\xEF\xBF\xBD"), std::string::npos) << error;
        EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
        EXPECT_TRUE(session_stored());
    }
}

TEST_F(AccountTab, OtherProfileFailuresKeepTheSessionAndSkipTheRest) {
    sign_in();
    policy = "sk-vel-held-by-claude";
    sim.script("GET", "/api/v1/users/me", {502, "bad gateway"}, 1);
    EXPECT_EQ(ok("account_status"),
              R"({"logged_in":true,"user":null,"activated":false,"api_key":null,"api_key_prefix":null,"registry_key_prefix":null,"subscription":null,"error":"HTTP 502: bad gateway"})");
    EXPECT_TRUE(session_stored());
    // Only the profile was requested; the key and the plan are not asked for after it fails.
    EXPECT_EQ(targets().size(), 1u);

    // The second kind of failure: no HTTP answer at all, so the error begins with "http: " instead
    // of a status code.
    use_base("http://127.0.0.1:1");  // nothing listens
    auto r = call("account_status");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)["logged_in"], true);
    EXPECT_EQ((*r)["error"].get<std::string>().rfind("http: ", 0), 0u) << r->dump();
    EXPECT_TRUE((*r)["registry_key_prefix"].is_null());
    // Covers both failures above. The policy has a value, yet no reg query ran to read it.
    EXPECT_TRUE(programs().empty());
    EXPECT_TRUE(session_stored());
}

TEST_F(AccountTab, TokenGoneBetweenItsTwoReadsSendsNothing) {
    sign_in();
    policy = "sk-vel-held-by-claude";
    // A sign-out elsewhere lands right after the status saw the token.
    fake.credentials.after_read = [this](const std::string& target) {
        // The hook fires after reads of other credentials too, so it waits for the one that holds
        // the token.
        if (target.find("access_token") == std::string::npos) return;
        fake.credentials.after_read = nullptr;
        std::lock_guard lock(fake.credentials.mu);
        fake.credentials.items.erase(target);
    };
    // The first read found a token, hence logged_in is true. The read made for the request finds
    // none, so the command fails with "not logged in" before anything goes out.
    EXPECT_EQ(ok("account_status"),
              R"({"logged_in":true,"user":null,"activated":false,"api_key":null,"api_key_prefix":null,"registry_key_prefix":null,"subscription":null,"error":"not logged in"})");
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_TRUE(programs().empty());
}

TEST_F(AccountTab, NotActivatedAsksNoKeyNorPlanButReadsThePolicy) {
    sim.add_user({"u-7", "new@example.com", "pw", "pending_activation"});
    sign_in("u-7");
    // Shorter than the 11 characters of a prefix, so it comes back whole.
    policy = "sk-short";
    auto r = call("account_status");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["logged_in"], true);
    EXPECT_EQ((*r)["activated"], false);
    EXPECT_EQ((*r)["registry_key_prefix"], "sk-short");
    // A pending account is a normal state: the key and the plan are null, and so is the error.
    EXPECT_TRUE((*r)["api_key"].is_null() && (*r)["subscription"].is_null() && (*r)["error"].is_null());
    // The profile alone was requested, since key and plan are skipped until the account is
    // activated.
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/users/me"}));
}

TEST_F(AccountTab, KeyAndPlanFailuresOnlyEmptyTheirFields) {
    sign_in();
    // An empty api_key counts as no key, and the prefix that came with it is dropped as well.
    sim.script("GET", "/api/v1/apikeys/desktop/active", {200, R"({"api_key":"","key_prefix":"sk"})"});
    sim.script("GET", "/api/v1/subscriptions/me", {404, R"({"detail":"Not Found"})"}, 1);
    auto r = call("account_status");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE((*r)["api_key"].is_null() && (*r)["api_key_prefix"].is_null() && (*r)["subscription"].is_null());
    EXPECT_TRUE((*r)["registry_key_prefix"].is_null());  // no policy value
    // The profile decides these two fields, so failures of the later requests do not touch them.
    EXPECT_EQ((*r)["activated"], true);
    EXPECT_EQ((*r)["user"]["id"], "u-1001");

    // A reply without key_prefix is no usable key either, even though api_key is there.
    sim.script("GET", "/api/v1/apikeys/desktop/active", {200, R"({"api_key":"sk-x"})"});
    sim.set_subscriptions(MakerSim::DEFAULT_USER_ID, Json::array());
    r = call("account_status");
    EXPECT_TRUE((*r)["api_key"].is_null() && (*r)["subscription"].is_null()) << r->dump();

    // With no active plan in the list the first entry is shown, here the expired "a" and not the
    // cancelled "b".
    sim.set_subscriptions(MakerSim::DEFAULT_USER_ID,
                          Json::parse(R"([{"id":"a","status":"expired"},{"id":"b","status":"cancelled"}])"));
    r = call("account_status");
    EXPECT_EQ((*r)["subscription"]["id"], "a");
}

TEST_F(AccountTab, HasUsedTrial) {
    EXPECT_EQ(fails("account_has_used_trial"), "not logged in");
    EXPECT_TRUE(sim.requests().empty());

    sign_in();
    EXPECT_EQ(ok("account_has_used_trial"), "true");  // the default account had an invite-code trial
    expect_request("GET", "/api/v1/subscriptions/me?include_expired=true", true);

    // The payment method is compared exactly: "Invite_Code" differs from the trial's marker in
    // case and does not count.
    sim.set_subscriptions(MakerSim::DEFAULT_USER_ID,
                          Json::parse(R"([{"payment_method":"wechat"},{"payment_method":"Invite_Code"}])"));
    EXPECT_EQ(ok("account_has_used_trial"), "false");
    // A failed request answers false instead of an error, for a refusal by the server as well as
    // for a connection that cannot be made. Only a missing session makes this command fail.
    sim.script("GET", "/api/v1/subscriptions/me", {500, "down"});
    EXPECT_EQ(ok("account_has_used_trial"), "false");
    use_base("http://127.0.0.1:1");
    EXPECT_EQ(ok("account_has_used_trial"), "false");
}

// ---- API keys ---------------------------------------------------------------

TEST_F(AccountTab, SwitchToMyKeyRegeneratesWritesAndRestartsClaude) {
    sign_in();
    // A foreign key in the policy is the situation the switch is for; it must be gone at the end.
    policy = "sk-someone-elses-key";
    auto r = call("account_switch_to_my_key");
    ASSERT_TRUE(r.ok()) << r.error();
    auto regen = sim.requests_to("/api/v1/apikeys/regenerate");
    ASSERT_EQ(regen.size(), 1u);
    // This counts the whole log, so regenerating the key is the only request the switch makes.
    expect_request("POST", "/api/v1/apikeys/regenerate", true, "{}");
    EXPECT_EQ(regen[0].header("Content-Type"), "application/json");
    // The web API's new key is now Claude Desktop's and the account's.
    EXPECT_NE(policy, "sk-someone-elses-key");
    EXPECT_EQ(policy.rfind("sk-vel-1001-", 0), 0u) << policy;
    // The command answers a shortened key, the first 11 characters and three dots:
    // "sk-vel-1001...".
    EXPECT_EQ(*r, Json(policy.substr(0, 11) + "..."));
    sim.clear_log();
    // Asks the simulation again, so the key written to the policy must be the one the account now
    // reports as active.
    EXPECT_EQ(json::parse(ok("account_status"))->at("api_key"), policy);
    // Ended and started again, after the write.
    auto p = programs();
    auto add = std::find(p.begin(), p.end(), "reg add");
    auto kill = std::find(p.begin(), p.end(), "taskkill /F");
    ASSERT_NE(add, p.end());
    ASSERT_NE(kill, p.end());
    // Claude Desktop must be restarted after the write, or it would come up with the old key.
    EXPECT_LT(add, kill);
    // The start directly follows the kill, with no other program run between them.
    EXPECT_EQ(*(kill + 1), "explorer.exe shell:AppsFolder\\Claude_pzs8sxrjxfjjc!Claude");
}

TEST_F(AccountTab, SwitchAnswersShortKeysWholeAndSurvivesAFailedRestart) {
    sign_in();
    // Makes the launch fail. The switch must succeed all the same, because the key has been
    // written by then.
    claude_starts = false;
    // "sk-12345678" has exactly 11 characters and is answered whole; the next reply has 12, so its
    // last character is replaced by dots. Here key_info is null, which is accepted because the
    // field is present.
    sim.script("POST", "/api/v1/apikeys/regenerate", {200, R"({"api_key":"sk-12345678","key_info":null})"}, 1);
    EXPECT_EQ(ok("account_switch_to_my_key"), R"("sk-12345678")");
    EXPECT_EQ(policy, "sk-12345678");
    sim.script("POST", "/api/v1/apikeys/regenerate", {200, R"({"api_key":"sk-123456789","key_info":{},"message":"ok"})"}, 1);
    EXPECT_EQ(ok("account_switch_to_my_key"), R"("sk-12345678...")");
}

TEST_F(AccountTab, SwitchFailuresWriteOrRestartNothing) {
    EXPECT_EQ(fails("account_switch_to_my_key"), "not logged in");
    EXPECT_TRUE(sim.requests().empty());

    sign_in();
    // The reply does contain a new key, but without key_info it does not decode, and so the key is
    // not written anywhere.
    sim.script("POST", "/api/v1/apikeys/regenerate", {200, R"({"api_key":"sk-new-key-1234"})"}, 1);
    const std::string missing = fails("account_switch_to_my_key");
    EXPECT_EQ(missing.rfind("json: ", 0), 0u) << missing;
    EXPECT_NE(missing.find("missing field `key_info`"), std::string::npos) << missing;
    EXPECT_TRUE(programs().empty());

    sim.script("POST", "/api/v1/apikeys/regenerate", {500, "busy"}, 1);
    EXPECT_EQ(fails("account_switch_to_my_key"), "HTTP 500: busy");
    EXPECT_TRUE(programs().empty());

    // Claude Desktop's policy key refuses and the UAC prompt is declined.
    reg_refuses = true;
    EXPECT_EQ(fails("account_switch_to_my_key"), "写注册表失败（用户取消了 UAC 授权或权限不足）");
    // One elevated attempt followed the refused reg add. The failures earlier in this test did not
    // reach that point, or the count would be higher.
    EXPECT_EQ(fake.elevation.starts.size(), 1u);
    // reg has run this time, so the list is not empty. What must be missing is the kill and the
    // start: Claude Desktop keeps running when its key could not be changed.
    for (const auto& p : programs()) EXPECT_TRUE(p != "taskkill /F" && p.rfind("explorer.exe", 0) != 0) << p;
}

TEST_F(AccountTab, ApiKeysListsEveryFieldInOrder) {
    EXPECT_EQ(fails("account_apikeys"), "not logged in");
    sign_in();
    EXPECT_EQ(ok("account_apikeys"),
              R"([{"id":"k-u-1001","key_prefix":"sk-vel-1001...","key_value":null,"name":"desktop","status":"active","expires_at":null}])");
    expect_request("GET", "/api/v1/apikeys", true);

    // Only the id is given for k1. Absent fields are answered as null and unknown ones such as
    // "extra" are dropped, so the page sees the same six keys in each entry.
    sim.set_api_keys(MakerSim::DEFAULT_USER_ID, Json::parse(R"([{"id":"k1"},{"id":"k2","name":"old","extra":1}])"));
    EXPECT_EQ(ok("account_apikeys"),
              R"([{"id":"k1","key_prefix":null,"key_value":null,"name":null,"status":null,"expires_at":null},)"
              R"({"id":"k2","key_prefix":null,"key_value":null,"name":"old","status":null,"expires_at":null}])");
    // One entry without an id fails the whole list, and the message names its position, counted
    // from 0.
    sim.set_api_keys(MakerSim::DEFAULT_USER_ID, Json::parse(R"([{"id":"k1"},{"name":"no id"}])"));
    EXPECT_EQ(fails("account_apikeys"), "json: error decoding response body: missing field `id` at `[1]`");
}

// ---- plans and payments -----------------------------------------------------

TEST_F(AccountTab, PlansNeedNoSessionAndComeWhole) {
    auto r = call("account_plans");
    ASSERT_TRUE(r.ok()) << r.error();
    // Nobody has signed in, so the request must carry no Authorization header, but the client
    // header is still expected.
    expect_request("GET", "/api/v1/subscriptions/plans?include_hidden=true", false);
    ASSERT_EQ(r->size(), 4u);  // the hidden, inactive plan included
    EXPECT_EQ((*r)[1].dump(),
              R"({"id":"p3","name":"Pro 月卡","description":"每月畅用","price_usd":17.78,"duration_days":30,"tier":"pro","is_visible":true,"is_active":true,"max_requests_per_day":2000})");
    // Prices are handed on in the type they came in: a number for the plan above, a string for
    // this one.
    EXPECT_EQ((*r)[2]["price_usd"], "128");
    EXPECT_FALSE((*r)[3].contains("sort_order"));

    sim.set_plans(Json::array());
    EXPECT_EQ(ok("account_plans"), "[]");
    // 30.0 is refused although it is a whole number, because duration_days has to be written as a
    // JSON integer.
    sim.set_plans(Json::parse(R"([{"id":"p","name":"n","duration_days":30.0}])"));
    EXPECT_EQ(fails("account_plans"),
              "json: error decoding response body: invalid type: floating point `30.0`, expected i64 at `[0].duration_days`");
    // The plans must arrive as a bare array; the same list wrapped in an object is refused.
    sim.script("GET", "/api/v1/subscriptions/plans", {200, R"({"plans":[]})"}, 1);
    EXPECT_EQ(fails("account_plans"), "json: error decoding response body: invalid type: map, expected a sequence");
}

TEST_F(AccountTab, CreatePaymentSendsItsBodyInOrder) {
    EXPECT_EQ(fails("account_create_payment", Json{{"planId", "p5"}, {"paymentMethod", "wechat"}}), "not logged in");
    EXPECT_TRUE(sim.requests().empty());
    sign_in();

    auto order = call("account_create_payment", Json{{"planId", "p5"}, {"paymentMethod", "wechat"}, {"isUpgrade", true}});
    ASSERT_TRUE(order.ok()) << order.error();
    // The camelCase arguments become snake_case fields in a fixed order. is_renewal is sent as
    // false although the caller gave no such argument.
    expect_request("POST", "/api/v1/payments/create", true,
                   R"({"plan_id":"p5","payment_method":"wechat","is_renewal":false,"is_upgrade":true})");
    const std::string id = (*order)["order_id"];
    // The amount is the upgrade price in yuan: 794.00 equals 922.00, the simulation's price for
    // 128 USD, less 128.00, its price for 17.78 USD. The full dollar price is still reported as
    // original_amount_usd.
    EXPECT_EQ(order->dump(), R"({"order_id":")" + id + R"(","qr_code":"weixin://wxpay/bizpayurl?pr=)" + id +
                                 R"(","status":"pending","amount":"794.00","currency":"CNY","original_amount_usd":"128"})");

    for (const bool null_upgrade : {true, false}) {  // isUpgrade null, then absent
        // Without this, at(0) would still be the request of the earlier order.
        sim.clear_log();
        Json args{{"planId", "p3"}, {"paymentMethod", "wechat"}};
        if (null_upgrade) args["isUpgrade"] = nullptr;
        ASSERT_TRUE(call("account_create_payment", args).ok());
        // Null and absent give the same body, with is_upgrade false.
        EXPECT_EQ(sim.requests().at(0).body,
                  R"({"plan_id":"p3","payment_method":"wechat","is_renewal":false,"is_upgrade":false})");
    }
}

TEST_F(AccountTab, CreatePaymentArgumentsAndAnswers) {
    struct Bad {
        Json args;
        const char* error;
    } bad_args[] = {
        {Json{{"paymentMethod", "wechat"}},
         "invalid args `planId` for command `account_create_payment`: command account_create_payment missing required key planId"},
        {Json{{"planId", 5}, {"paymentMethod", "wechat"}},
         "invalid args `planId` for command `account_create_payment`: invalid type: integer `5`, expected a string"},
        {Json{{"planId", "p3"}, {"paymentMethod", "wechat"}, {"isUpgrade", "yes"}},
         "invalid args `isUpgrade` for command `account_create_payment`: invalid type: string \"yes\", expected a boolean"},
    };
    // No session exists yet, but the errors speak of the arguments: these are checked first.
    for (const auto& b : bad_args) EXPECT_EQ(fails("account_create_payment", b.args), b.error);
    EXPECT_TRUE(sim.requests().empty());

    sign_in();
    const Json args{{"planId", "p3"}, {"paymentMethod", "wechat"}};
    // order_no and qr_code_url are accepted as other names for order_id and qr_code. The amount
    // stays the number it was, and fields that did not come are null.
    sim.script("POST", "/api/v1/payments/create", {200, R"({"order_no":"O-9","qr_code_url":"weixin://pay/9","amount":99.5})"}, 1);
    EXPECT_EQ(ok("account_create_payment", args),
              R"({"order_id":"O-9","qr_code":"weixin://pay/9","status":null,"amount":99.5,"currency":null,"original_amount_usd":null})");
    // Since both names feed one field, a reply with both is a duplicate, even when the values
    // agree.
    sim.script("POST", "/api/v1/payments/create", {200, R"({"order_id":"O-9","order_no":"O-9"})"}, 1);
    EXPECT_EQ(fails("account_create_payment", args), "json: error decoding response body: duplicate field `order_id`");
    // Nothing is scripted here: the simulation itself refuses the unknown plan, and its body
    // reaches the caller behind the status code.
    EXPECT_EQ(fails("account_create_payment", Json{{"planId", "p404"}, {"paymentMethod", "wechat"}}),
              R"(HTTP 404: {"detail":"Plan not found"})");
}

TEST_F(AccountTab, PaymentStatusFollowsTheOrder) {
    EXPECT_EQ(fails("account_payment_status", Json{{"orderId", "ORD1"}}), "not logged in");
    // A missing argument is reported ahead of the missing session; the line above shows the
    // opposite case.
    EXPECT_EQ(fails("account_payment_status", Json::object()),
              "invalid args `orderId` for command `account_payment_status`: command account_payment_status missing required key orderId");
    EXPECT_TRUE(sim.requests().empty());

    sign_in();
    auto order = call("account_create_payment", Json{{"planId", "p3"}, {"paymentMethod", "wechat"}});
    ASSERT_TRUE(order.ok());
    const std::string id = (*order)["order_id"];
    sim.clear_log();
    EXPECT_EQ(ok("account_payment_status", Json{{"orderId", id}}),
              R"({"status":"pending","paid_at":null,"subscription_id":null})");
    expect_request("GET", "/api/v1/payments/status/" + id, true);

    // Pays the order from the simulation's side, as if the user had scanned the code.
    ASSERT_TRUE(sim.pay_order(id));
    auto paid = call("account_payment_status", Json{{"orderId", id}});
    ASSERT_TRUE(paid.ok());
    EXPECT_EQ((*paid)["status"], "paid");
    EXPECT_TRUE((*paid)["paid_at"].is_string() && (*paid)["subscription_id"].is_string());
    // The paid plan is the account's running one now.
    EXPECT_EQ(json::parse(ok("account_status"))->at("subscription").at("plan_id"), "p3");

    // status is required, while paid_at and subscription_id may be missing, as the pending order
    // above shows with its nulls.
    sim.script("GET", "/api/v1/payments/status/X1", {200, R"({"paid_at":"t"})"}, 1);
    EXPECT_EQ(fails("account_payment_status", Json{{"orderId", "X1"}}),
              "json: error decoding response body: missing field `status`");
    EXPECT_EQ(fails("account_payment_status", Json{{"orderId", "nope"}}), R"(HTTP 404: {"detail":"Order not found"})");
    // An id stays one path segment.
    sim.clear_log();
    (void)call("account_payment_status", Json{{"orderId", "../history?x=1"}});
    // The slash, question mark and equals sign are percent-encoded, so the id can neither leave
    // the status path nor add a query. The two leading dots may stay as they are, because the
    // segment is longer than "..".
    EXPECT_EQ(sim.requests().at(0).target, "/api/v1/payments/status/..%2Fhistory%3Fx%3D1");
    // Also an id that is a dot segment, which the client would resolve away.
    sim.clear_log();
    (void)call("account_payment_status", Json{{"orderId", ".."}});
    // Here the dots are the entire segment, so they are encoded too.
    EXPECT_EQ(sim.requests().at(0).target, "/api/v1/payments/status/%2E%2E");
}

TEST_F(AccountTab, SimulationChargesWholeYuanAtTheFixedRate) {
    // The rate is 7.2 yuan to the dollar: 17.78 gives 128.016 and is charged as 128.00. The 4.5
    // case tells rounding halves up from rounding to even, which would give 4. Numbers and strings
    // are both accepted, and null costs nothing.
    const std::pair<Json, const char*> cases[] = {
        {Json(17.78), "128.00"},  // 128.016
        {Json("128"), "922.00"},  // 921.6
        {Json(17.5), "126.00"},
        {Json("0.625"), "5.00"},  // 4.5: halves go up
        {Json("1.875"), "14.00"},  // 13.5
        {Json("0.00"), "0.00"},
        {Json(nullptr), "0.00"},
    };
    for (const auto& [usd, yuan] : cases) EXPECT_EQ(MakerSim::yuan_price(usd), yuan) << usd.dump();
}

TEST_F(AccountTab, ScriptedStatusSequencesDriveTheOrder) {
    sign_in();
    const Json args{{"planId", "p5"}, {"paymentMethod", "wechat"}};
    // Each poll consumes one step of the order's sequence, so the number of calls below matters.
    auto poll = [&](const std::string& id) { return call("account_payment_status", Json{{"orderId", id}}); };

    // Pending twice, then paid: the paid step pays the order.
    sim.script_payment_status({"pending", "pending", "paid"});
    const std::string paid_id = (*call("account_create_payment", args))["order_id"];
    EXPECT_EQ((*poll(paid_id))["status"], "pending");
    EXPECT_EQ((*poll(paid_id))["status"], "pending");
    auto paid = poll(paid_id);
    ASSERT_TRUE(paid.ok());
    EXPECT_EQ((*paid)["status"], "paid");
    EXPECT_TRUE((*paid)["subscription_id"].is_string());
    EXPECT_EQ((*poll(paid_id))["status"], "paid");  // the last step stays
    // Reaching the paid step has the same effect as pay_order: the account's running plan changes.
    EXPECT_EQ(json::parse(ok("account_status"))->at("subscription").at("plan_id"), "p5");

    // Expired at once; failed after a refused poll.
    sim.script_payment_status({"expired"});
    const std::string expired_id = (*call("account_create_payment", args))["order_id"];
    EXPECT_EQ((*poll(expired_id))["status"], "expired");
    // An "HTTP 500" step is answered as an error instead of a status. It uses up its turn, so the
    // next poll moves on to "failed".
    sim.script_payment_status({"HTTP 500", "failed"});
    const std::string failed_id = (*call("account_create_payment", args))["order_id"];
    EXPECT_EQ(poll(failed_id).error(), R"(HTTP 500: {"detail":"Payment status unavailable"})");
    EXPECT_EQ((*poll(failed_id))["status"], "failed");
    EXPECT_TRUE((*poll(failed_id))["paid_at"].is_null());

    // A sequence for one order leaves the others alone; an empty list ends
    // the sequence for new orders.
    sim.script_payment_status({});
    const std::string plain_id = (*call("account_create_payment", args))["order_id"];
    // Naming an order replaces that order's sequence, and the return value tells whether the order
    // exists.
    EXPECT_TRUE(sim.script_payment_status({"cancelled"}, expired_id));
    EXPECT_FALSE(sim.script_payment_status({"paid"}, "ORD-none"));
    // The order that had already expired now reports the new step, so its former end does not lock
    // it.
    EXPECT_EQ((*poll(expired_id))["status"], "cancelled");
    EXPECT_EQ((*poll(plain_id))["status"], "pending");

    // The history tells each order's end.
    std::map<std::string, std::string> ends;
    const auto history = call("account_payment_history");
    ASSERT_TRUE(history.ok());
    // Indexed by order number because the history also holds orders that this test did not create.
    for (const auto& o : *history) ends[o["order_no"]] = o["status"];
    EXPECT_EQ(ends[paid_id], "paid");
    EXPECT_EQ(ends[expired_id], "cancelled");
    EXPECT_EQ(ends[failed_id], "failed");
    EXPECT_EQ(ends[plain_id], "pending");
}

TEST_F(AccountTab, PayingActivatesAPendingAccountWithAKeyAndAnEndDate) {
    // The account starts out pending, with no plan or key of its own set up here, so what the
    // status shows later comes from the payment.
    sim.add_user(sim::SimUser{"u-3001", "new@example.com", "pw", "pending", "0.00", "0.00"});
    sign_in("u-3001");
    EXPECT_FALSE(json::parse(ok("account_status"))->at("activated").get<bool>());
    const std::string id = (*call("account_create_payment", Json{{"planId", "p3"}, {"paymentMethod", "wechat"}}))["order_id"];
    ASSERT_TRUE(sim.pay_order(id));
    auto status = json::parse(ok("account_status"));
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(status->at("activated").get<bool>());
    // The user was given no key by hand; it exists because paying activated the account.
    EXPECT_TRUE(status->at("api_key").is_string());
    const Json& sub = status->at("subscription");
    EXPECT_EQ(sub.at("plan_name"), "Pro 月卡");
    EXPECT_TRUE(sub.at("end_date").is_string());
    // Guards against a plan that ends the moment it starts.
    EXPECT_NE(sub.at("end_date"), sub.at("start_date"));
}

TEST_F(AccountTab, ControlPathsSetTheAccountAndScriptTheStatus) {
    auto client = http::Client::build({.timeout = GENEROUS_DEADLINE});
    ASSERT_TRUE(client.ok());
    // A transport failure becomes -1, which matches no expected status, so the comparison at the
    // call fails instead of reading a missing answer.
    auto post = [&](const std::string& path, const std::string& body) {
        auto r = client->send(http::Request("POST", sim.base_url() + path).json_body(body));
        return r.ok() ? r->status : -1;
    };
    // The default user made pending, without a plan, with one day of use.
    EXPECT_EQ(post("/__sim/account", R"({"activation_status":"pending","subscriptions":[],)"
                                     R"("daily":[{"date":"2025-06-07","requests":2}]})"), 200);
    // An unknown user id is refused and no account is made for it.
    EXPECT_EQ(post("/__sim/account", R"({"user_id":"u-none","activation_status":"pending"})"), 404);
    sign_in();
    auto status = json::parse(ok("account_status"));
    ASSERT_TRUE(status.ok());
    EXPECT_FALSE(status->at("activated").get<bool>());
    // The control request gave no token counts for that day; they come back as 0.
    EXPECT_EQ(ok("account_usage_daily", Json{{"days", 7}}),
              R"([{"date":"2025-06-07","requests":2,"input_tokens":0,"output_tokens":0}])");
    EXPECT_EQ(json::parse(ok("account_usage_logs", Json{{"days", 7}}))->size(), 3u);  // the logs are kept

    // Without an order_id the steps apply to the orders created next, like script_payment_status
    // with one argument.
    EXPECT_EQ(post("/__sim/payment-status", R"({"steps":["pending","paid"]})"), 200);
    const std::string id = (*call("account_create_payment", Json{{"planId", "p3"}, {"paymentMethod", "wechat"}}))["order_id"];
    EXPECT_EQ((*call("account_payment_status", Json{{"orderId", id}}))["status"], "pending");
    EXPECT_EQ((*call("account_payment_status", Json{{"orderId", id}}))["status"], "paid");
    // The second poll reached "paid", which activated the account that the control path had made
    // pending.
    status = json::parse(ok("account_status"));
    EXPECT_TRUE(status->at("activated").get<bool>());
    EXPECT_EQ(status->at("subscription").at("plan_id"), "p3");
    EXPECT_EQ(post("/__sim/payment-status", R"({"steps":["expired"],"order_id":"ORD-none"})"), 404);
    EXPECT_EQ(post("/__sim/reset", "{}"), 200);
    // The token from before the reset is still accepted: this order is created without signing in
    // again.
    const std::string next = (*call("account_create_payment", Json{{"planId", "p3"}, {"paymentMethod", "wechat"}}))["order_id"];
    EXPECT_EQ((*call("account_payment_status", Json{{"orderId", next}}))["status"], "pending");
}

// ---- usage and payment history ------------------------------------------------

TEST_F(AccountTab, UsageLogsAskForTheFirstPage) {
    sign_in();
    // The query always asks for page 1. A pageSize that is absent or null becomes 50, but 0 is a
    // value of its own and is sent as 0. 4294967295 is the largest 32-bit unsigned number and
    // still passes.
    struct Case {
        Json args;
        const char* target;
    } cases[] = {
        {Json{{"days", 7}}, "/api/v1/usage/logs?page=1&page_size=50&days=7"},
        {Json{{"days", 7}, {"pageSize", nullptr}}, "/api/v1/usage/logs?page=1&page_size=50&days=7"},
        {Json{{"days", 7}, {"pageSize", 0}}, "/api/v1/usage/logs?page=1&page_size=0&days=7"},
        {Json{{"days", 4294967295u}, {"pageSize", 2}, {"extra", true}},
         "/api/v1/usage/logs?page=1&page_size=2&days=4294967295"},
    };
    for (const auto& c : cases) {
        // expect_request wants exactly one request in the log, so each case starts with an empty
        // one.
        sim.clear_log();
        ASSERT_TRUE(call("account_usage_logs", c.args).ok());
        expect_request("GET", c.target, true);
    }
    auto logs = call("account_usage_logs", Json{{"days", 7}});
    ASSERT_EQ(logs->size(), 3u);
    // Model and response time may be null and stay so. The date is taken from the simulation
    // because it moves with the clock.
    EXPECT_EQ((*logs)[2].dump(),
              R"({"id":"l-1","model":null,"endpoint":"/v1/messages/count_tokens","status_code":200,"input_tokens":90,"output_tokens":0,"cache_creation_tokens":0,"cache_read_tokens":0,"response_time_ms":null,"created_at":")" +
                  sim.account()["logs"][2]["created_at"].get<std::string>() + R"("})");
    EXPECT_FALSE((*logs)[0].contains("cost_usd"));
}

TEST_F(AccountTab, UsageArgumentsAreCheckedBeforeTheSession) {
    // The first value is 2 to the power of 32, one more than the largest accepted. Null is refused
    // here because days is required, whereas a null pageSize means the default.
    for (const Json& days : {Json(4294967296u), Json(-1), Json(7.5), Json("7"), Json(nullptr)}) {
        const std::string e = fails("account_usage_logs", Json{{"days", days}});
        EXPECT_EQ(e.rfind("invalid args `days` for command `account_usage_logs`: ", 0), 0u) << e;
        EXPECT_EQ(fails("account_usage_daily", Json{{"days", days}}).rfind("invalid args `days`", 0), 0u);
    }
    EXPECT_EQ(fails("account_usage_logs", Json{{"days", 7}, {"pageSize", -5}}),
              "invalid args `pageSize` for command `account_usage_logs`: invalid value: integer `-5`, expected u32");
    EXPECT_EQ(fails("account_usage_daily", Json::object()),
              "invalid args `days` for command `account_usage_daily`: command account_usage_daily missing required key days");
    // With valid arguments the same commands get as far as the session check, which shows the
    // order of the two.
    EXPECT_EQ(fails("account_usage_daily", Json{{"days", 7}}), "not logged in");
    EXPECT_EQ(fails("account_usage_logs", Json{{"days", 7}}), "not logged in");
    EXPECT_EQ(fails("account_payment_history"), "not logged in");
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(AccountTab, UsageDailyAndFailures) {
    sign_in();
    auto daily = call("account_usage_daily", Json{{"days", 3}});
    ASSERT_TRUE(daily.ok()) << daily.error();
    expect_request("GET", "/api/v1/usage/daily?days=3", true);
    const Json days = sim.account()["daily"];
    const auto date = [&](int i) { return days[i]["date"].get<std::string>(); };
    // Three days are the last three of the seven, entries 4 to 6. Each request counts 150 input
    // and 70 output tokens, so 50 requests give 7500 and 3500.
    EXPECT_EQ(daily->dump(),
              R"([{"date":")" + date(4) + R"(","requests":50,"input_tokens":7500,"output_tokens":3500},)"
              R"({"date":")" + date(5) + R"(","requests":60,"input_tokens":9000,"output_tokens":4200},)"
              R"({"date":")" + date(6) + R"(","requests":70,"input_tokens":10500,"output_tokens":4900}])");

    // The first list is the daily use and the second the logs. Token counts missing from a day are
    // filled with 0, and an empty log list is a normal answer.
    sim.set_usage(MakerSim::DEFAULT_USER_ID, Json::parse(R"([{"date":"d","requests":1}])"), Json::array());
    EXPECT_EQ(ok("account_usage_daily", Json{{"days", 1}}), R"([{"date":"d","requests":1,"input_tokens":0,"output_tokens":0}])");
    EXPECT_EQ(ok("account_usage_logs", Json{{"days", 1}}), "[]");
    // Log entries are stricter than days: one holding just an id and a time does not decode.
    sim.script("GET", "/api/v1/usage/logs", {200, R"([{"id":"l","created_at":"t"}])"}, 1);
    EXPECT_EQ(fails("account_usage_logs", Json{{"days", 1}}).rfind("json: ", 0), 0u);
    // The days may come wrapped in daily_usage, and the path in the error then starts with that
    // name. requests has no default, unlike the token counts.
    sim.script("GET", "/api/v1/usage/daily", {200, R"({"daily_usage":[{"date":"d"}]})"}, 1);
    EXPECT_EQ(fails("account_usage_daily", Json{{"days", 1}}),
              "json: error decoding response body: missing field `requests` at `daily_usage[0]`");

    // An expired token is the client's text; the session stays.
    account::save_access_token(fake.host(), "expired-token");
    EXPECT_EQ(fails("account_usage_daily", Json{{"days", 1}}), R"(HTTP 401: {"detail":"Could not validate credentials"})");
    EXPECT_EQ(fails("account_payment_history"), R"(HTTP 401: {"detail":"Could not validate credentials"})");
    EXPECT_TRUE(session_stored());
}

TEST_F(AccountTab, PaymentHistoryHandsOnTheOrders) {
    sign_in();
    // Adds a second order to the one the simulated account starts with, so the history below has
    // two entries.
    auto order = call("account_create_payment", Json{{"planId", "p3"}, {"paymentMethod", "wechat"}});
    ASSERT_TRUE(order.ok());
    sim.clear_log();
    // The command takes no arguments, and unknown ones are ignored.
    auto history = call("account_payment_history", Json{{"ignored", 1}});
    ASSERT_TRUE(history.ok()) << history.error();
    expect_request("GET", "/api/v1/payments/history", true);
    ASSERT_EQ(history->size(), 2u);
    EXPECT_EQ((*history)[0].dump(),
              sim.account()["history"][0].dump());
    EXPECT_EQ((*history)[0]["order_no"], "ORD1990");
    // The new order: amounts in its own currency, the full price as the
    // original amount.
    const Json& created = (*history)[1];
    EXPECT_EQ(created["order_no"], (*order)["order_id"]);
    EXPECT_EQ(created["status"], "pending");
    EXPECT_TRUE(created["paid_at"].is_null());
    // 17.78 USD at the simulation's rate is 128.016 yuan, charged as 128.00. Nothing was deducted,
    // so both amounts are equal.
    EXPECT_EQ(created["amount"], "128.00");
    EXPECT_EQ(created["original_amount"], "128.00");
    EXPECT_EQ(created["currency"], "CNY");
    // The order was created without isUpgrade, so it counts as a new purchase.
    EXPECT_EQ(created["order_type"], "new");

    sim.set_payment_history(MakerSim::DEFAULT_USER_ID,
                            Json::parse(R"([{"amount":null,"status":"paid","created_at":"t","extra":[1]}])"));
    // The object form with orders is accepted, and its total is ignored, as is the unknown field
    // x. The missing fields come out as null.
    sim.script("GET", "/api/v1/payments/history", {200, R"({"orders":[{"amount":null,"status":"paid","created_at":"t","x":1}],"total":1})"}, 1);
    EXPECT_EQ(ok("account_payment_history"),
              R"([{"order_no":null,"plan_name":null,"payment_method":null,"amount":null,"currency":null,"status":"paid","original_amount":null,"order_type":null,"created_at":"t","paid_at":null}])");
    // amount may be null, as just shown, but it has to be present.
    sim.script("GET", "/api/v1/payments/history", {200, R"({"orders":[{"status":"paid","created_at":"t"}]})"}, 1);
    EXPECT_EQ(fails("account_payment_history"), "json: error decoding response body: missing field `amount` at `orders[0]`");
    // A null list is an error and is not taken for an empty history.
    sim.script("GET", "/api/v1/payments/history", {200, R"({"orders":null})"}, 1);
    EXPECT_EQ(fails("account_payment_history").rfind("json: ", 0), 0u);
}

}  // namespace
}  // namespace velmora::testing
