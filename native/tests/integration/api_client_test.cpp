// The account API client over loopback against the maker simulation: the
// answers it reads, each of its failure texts, the headers it sends and its
// refusal to use a proxy.
#include <gtest/gtest.h>

#include "account/api_client.hpp"
#include "support/maker_sim.hpp"
#include "support/winhost_env.hpp"

namespace velmora::testing {
namespace {

using sim::MakerSim;

// Every test in this fixture gets its own MakerSim object and settings that point at it, because
// GoogleTest builds a new fixture object for each test.
class ApiClient : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // simulation that did not start. The base URL is read only after the start has succeeded.
        ASSERT_TRUE(sim.start());
        settings = settings_at(sim.base_url());
    }
    MakerSim sim;
    Settings settings;
};

// The user name is fixed to the simulation's default account, so the password alone decides
// whether a caller means a real sign-in.
Json login_body(const std::string& password) {
    Json body = Json::object();
    body["username"] = MakerSim::DEFAULT_EMAIL;
    body["password"] = password;
    body["remember_me"] = true;
    return body;
}

TEST_F(ApiClient, SignsInAndReadsTheProfile) {
    auto token = account::post_auth(settings, "/auth/login", login_body(MakerSim::DEFAULT_PASSWORD), std::nullopt);
    ASSERT_TRUE(token.ok()) << token.error();
    EXPECT_EQ(token->user.id, MakerSim::DEFAULT_USER_ID);
    // The token issued by the sign-in is passed straight on, so this step depends on the ASSERT
    // above: without a token there is nothing to dereference.
    auto me = account::get_record<account::UserInfo>(settings, "/users/me", token->access_token);
    ASSERT_TRUE(me.ok()) << me.error();
    EXPECT_EQ(me->email, MakerSim::DEFAULT_EMAIL);
    EXPECT_EQ(me->activation_status, "activated");
}

TEST_F(ApiClient, SendsTheClientHeaderAlwaysAndTheBearerTokenOnlyWhenGiven) {
    (void)account::post_json(settings, "/auth/send-register-code", Json{{"email", "x@y.z"}}, std::nullopt);
    (void)account::get_record<account::UserInfo>(settings, "/users/me?include_expired=true", std::string("tok-1"));
    // The log holds the two calls in the order they were made, so index 0 is the POST and index 1
    // the GET. The ASSERT on the size keeps the indexing below in range.
    auto log = sim.requests();
    ASSERT_EQ(log.size(), 2u);
    for (const auto& r : log) EXPECT_EQ(r.header("X-Velmora-Client"), "tray") << r.path;
    // Comparing with nullopt checks that the header is absent, which an empty header value would
    // not satisfy.
    EXPECT_EQ(log[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(log[1].header("Authorization"), "Bearer tok-1");
    // The JSON body is compact, in insertion order, typed as JSON.
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].body, R"({"email":"x@y.z"})");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    // The path is appended as given, query included.
    EXPECT_EQ(log[1].method, "GET");
    // The caller passed only "/users/me?include_expired=true"; the "/api/v1" in front is added on
    // the way.
    EXPECT_EQ(log[1].target, "/api/v1/users/me?include_expired=true");
    EXPECT_EQ(log[1].header("Content-Type"), std::nullopt);
}

struct FailureCase {
    const char* name;
    sim::Reply reply;
    bool expects_token_response;  // post_auth, else post_json
    std::string expected;         // whole text, or its start when `prefix`
    bool prefix = false;
    std::string also_contains = {};
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it the
// struct would be shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ApiClientFailure : public ApiClient, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ApiClientFailure, YieldsItsText) {
    const auto& c = GetParam();
    // The script is keyed by the full path, "/api/v1" included, while the client calls below pass
    // the short one. The reply is scripted, so the password "x" has no bearing on the outcome.
    sim.script("POST", "/api/v1/auth/login", c.reply);
    std::string text;
    if (c.expects_token_response) {
        auto r = account::post_auth(settings, "/auth/login", login_body("x"), std::nullopt);
        ASSERT_FALSE(r.ok());
        text = r.error();
    } else {
        auto r = account::post_json(settings, "/auth/login", login_body("x"), std::nullopt);
        ASSERT_FALSE(r.ok());
        text = r.error();
    }
    // A text shorter than the expected start gives a shorter substring and a plain mismatch, since
    // substr from position 0 cannot throw.
    if (c.prefix) EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << text;
    else EXPECT_EQ(text, c.expected);
    if (!c.also_contains.empty()) EXPECT_NE(text.find(c.also_contains), std::string::npos) << text;
}

// It serves as both reply body and expected text, which shows that the body reaches the error
// unaltered and is not parsed for a message.
const std::string kDetail = R"({"detail":[{"loc":["body","email"],"msg":"field required"}]})";

// Two families of text are covered. An error status yields "HTTP ", the code, ": " and the body,
// so an empty 404 body still leaves the trailing space. A success status with an unusable body
// yields "json: " and the parser's reason, even for 204. The nested case is balanced, with 200000
// opening and 200000 closing brackets inside one object, so depth alone makes it fail. A repeated
// `id` is refused instead of the later value winning.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApiClientFailure,
    ::testing::Values(
        FailureCase{"NotFoundEmptyBody", {404, ""}, false, "HTTP 404: "},
        FailureCase{"UnprocessableJsonBodyWhole", {422, kDetail}, true, "HTTP 422: " + kDetail},
        FailureCase{"UnauthorizedPlainText", {401, "nope", "text/plain"}, true, "HTTP 401: nope"},
        FailureCase{"ArrayWhereObjectExpected", {200, "[]"}, true, "json: ", true,
                    "invalid length 0, expected struct TokenResponse"},
        FailureCase{"MissingField", {200, R"({"user":{"id":"u","username":"n"}})"}, true, "json: ", true,
                    "missing field `access_token`"},
        FailureCase{"DuplicateField", {200, R"({"access_token":"a","user":{"id":"u","username":"n","id":"v"}})"},
                    true, "json: ", true, "duplicate field `id`"},
        FailureCase{"TrailingText", {200, R"({"ok":true} trailing)"}, false, "json: ", true},
        FailureCase{"EmptySuccessBody", {200, ""}, false, "json: ", true},
        FailureCase{"SuccessNotJson", {204, ""}, false, "json: ", true},
        FailureCase{"NestedTooDeep", {200, "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}"},
                    false, "json: ", true, "recursion limit exceeded"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApiClientTransport, UnreachablePortFailsWithHttpTextNamingTheAddress) {
    int port;
    {
        // The simulation is destroyed at the end of this block, which leaves a port number that
        // was valid a moment ago but has no listener any more.
        MakerSim gone;
        ASSERT_TRUE(gone.start());
        port = gone.port();
    }
    const Settings settings = settings_at("http://127.0.0.1:" + std::to_string(port));
    auto r = account::post_json(settings, "/auth/login", Json::object(), std::nullopt);
    ASSERT_FALSE(r.ok());
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/auth/login";
    // rfind with position 0 can match only at the very start, so this is a prefix test. Lower-case
    // "http: " marks a transport failure, as opposed to "HTTP 404: " for an answered request.
    EXPECT_EQ(r.error().rfind("http: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find(url), std::string::npos) << r.error();
}

// This is the counterpart of the TrailingText case: "\r\n  " after the closing brace is accepted,
// while the word "trailing" there is an error.
TEST_F(ApiClient, WhitespaceAfterTheValueIsAccepted) {
    sim.script("POST", "/api/v1/auth/send-register-code", {200, "{\"message\":\"sent\"}\r\n  "});
    auto r = account::post_json(settings, "/auth/send-register-code", Json::object(), std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["message"], "sent");
}

TEST_F(ApiClient, NeverUsesAProxyFromTheEnvironment) {
    // A second simulation plays the proxy, so a request sent the wrong way would show up in its
    // log.
    MakerSim proxy;
    ASSERT_TRUE(proxy.start());
    ScopedEnv http_proxy("http_proxy", proxy.base_url());
    ScopedEnv all_proxy("ALL_PROXY", proxy.base_url());
    // With an exemption inherited from the machine's environment, loopback could bypass the proxy
    // anyway and the test would prove nothing, so both spellings are cleared.
    ScopedEnv no_proxy("no_proxy", std::nullopt);
    ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    auto r = account::post_json(settings, "/auth/send-register-code", Json::object(), std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(sim.requests_to("/api/v1/auth/send-register-code").size(), 1u);
    EXPECT_TRUE(proxy.requests().empty());
}

TEST(HttpRequest, DescriptionHidesSensitiveValues) {
    http::Request r("GET", "https://api.example/users/me");
    account::add_client_header(r);
    // The last argument marks the value as sensitive. The request is only built and described
    // here, never sent.
    r.header("Authorization", "Bearer secret-token", true);
    const std::string text = r.describe();
    EXPECT_NE(text.find("X-Velmora-Client: tray"), std::string::npos);
    EXPECT_EQ(text.find("secret-token"), std::string::npos);
}

}  // namespace
}  // namespace velmora::testing
