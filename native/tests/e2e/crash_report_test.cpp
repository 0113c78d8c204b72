// The crash report with the real harness as a child process: a broken
// invariant or an exception escaping a runtime task sends one event, unless
// telemetry is off or no install id exists; the exception ends only its task.
#include <gtest/gtest.h>

#include <regex>

#include "common/json.hpp"
#include "platform/host.hpp"
#include "state/system_helpers.hpp"
#include "support/maker_sim.hpp"
#include "support/winhost_env.hpp"

namespace velmora::testing {
namespace {

struct CrashReport : ::testing::Test {
    WinhostEnv env;
    sim::MakerSim sim;
    std::optional<ScopedEnv> endpoint;
    platform::SystemHost system;
    platform::Host host = system.host();

    void SetUp() override {
        ASSERT_TRUE(sim.start());
        endpoint.emplace("VELMORA_DEV_ENDPOINT", sim.base_url());
    }
    // Leaves the exit code to the caller, since a panic must end with a non-zero code and a throw
    // inside a task with 0. A child that could not be run gives an empty output, so the test goes
    // on to its own checks.
    platform::ProcessOutput crash(const std::string& how, const std::string& text) {
        auto r = host.runner.run(VELMORA_BIN_DIR "/velmora-dev", {how, text});
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : platform::ProcessOutput{};
    }
    // One element per request, so its size counts the posts; the events themselves lie in each
    // body's "events" array.
    std::vector<Json> events() {
        std::vector<Json> out;
        for (const auto& r : sim.requests_to("/api/v1/desktop/events")) out.push_back(Json::parse(r.body));
        return out;
    }
};

TEST_F(CrashReport, ABrokenInvariantSendsOneEventWithItsPlace) {
    const std::string id = state::get_or_create_install_id(host);
    auto run = crash("panic", "index out of range");
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.err.find("index out of range"), std::string::npos) << run.err;
    auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    const Json& e = sent[0]["events"][0];
    // rfind with position 0 tests for a prefix. Comparing the dumped text also pins the order of
    // the keys, which looking them up one by one would not.
    EXPECT_EQ(sent[0].dump().rfind(R"({"events":[{"install_id":")" + id + R"(","event_type":"tray_panicked","event_status":"fail","error_msg":)", 0), 0u)
        << sent[0].dump();
    // The match covers the whole text: message, " @ ", source file and line. The line number is
    // left open so that edits to the harness do not break the test.
    EXPECT_TRUE(std::regex_match(e["error_msg"].get<std::string>(),
                                 std::regex(R"(index out of range @ .*velmora_dev\.cpp:[0-9]+)")))
        << e["error_msg"];
    EXPECT_EQ(e["component"], "tray");
    EXPECT_EQ(e["component_version"], "0.2.26");
    EXPECT_EQ(e.size(), 6u);  // no user_id, os_version or locale
    auto request = sim.requests_to("/api/v1/desktop/events").at(0);
    EXPECT_EQ(request.header("X-Velmora-Client"), std::nullopt);
}

TEST_F(CrashReport, AnExceptionEscapingARuntimeTaskIsReportedAndEndsOnlyThatTask) {
    (void)state::get_or_create_install_id(host);
    auto run = crash("throw", "bad state in task");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with("runtime goes on\n")) << run.out;  // after the error's log line
    EXPECT_NE(run.err.find("bad state in task"), std::string::npos) << run.err;
    auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    // A caught exception does not tell where it was thrown, so a fixed word stands in for the
    // place.
    EXPECT_EQ(sent[0]["events"][0]["error_msg"], "bad state in task @ unknown");
}

TEST_F(CrashReport, NothingIsSentWithTelemetryOffOrWithoutAnInstallId) {
    // Must run before the id is created below, as both halves of the test share one store.
    crash("panic", "no id yet");
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(state::read_install_id(host), std::nullopt) << "the report must not create an id";

    (void)state::get_or_create_install_id(host);
    state::set_telemetry_enabled(host, false);
    crash("panic", "switched off");
    EXPECT_TRUE(events().empty());
}

TEST_F(CrashReport, AnUnreachableEndpointStillLetsTheProcessEnd) {
    (void)state::get_or_create_install_id(host);
    // The endpoint variable still names the address that has just stopped answering, so the child
    // tries to send and fails.
    sim.stop();
    auto run = crash("panic", "nobody listens");
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.err.find("nobody listens"), std::string::npos);
}

}  // namespace
}  // namespace velmora::testing
