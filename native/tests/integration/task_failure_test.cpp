// An exception that escapes a task of the async runtime or a command body:
// the crash report goes out, the page gets an answer, and only that task ends.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "commands/dispatcher.hpp"
#include "state/system_helpers.hpp"
#include "support/fakes.hpp"
#include "support/maker_sim.hpp"
#include "support/winhost_env.hpp"
#include "telemetry/crash_report.hpp"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using namespace velmora::commands;

// Makes command bodies and a spawned task throw, then checks both ends: the answer handed to the
// caller and the crash report that reaches the simulated server. SetUp starts the simulator,
// points the shared settings at it and only then installs the crash hook. Two tests go through a
// dispatcher whose table holds nothing but throwing bodies, and the last one spawns on the runtime
// directly. Reports are read back from the requests the simulator recorded.
Result<Json> throws(Context&, const Args&) { throw std::runtime_error("bad state in the body"); }

// Both rows share one throwing body, so the two dispatcher tests differ by Kind alone.
const std::vector<CommandSpec>& throwing_table() {
    static const std::vector<CommandSpec> t = {
        {"account_status", Kind::Async, {}, throws},
        {"is_admin", Kind::Sync, {}, throws},
    };
    return t;
}

struct TaskFailure : ::testing::Test {
    WinhostEnv env;
    sim::MakerSim sim;
    // The crash hook keeps the host and the settings for the life of the
    // process.
    static platform::SystemHost& system() {
        // Built on the first call and kept until exit; a fixture member would be destroyed after
        // each test while the hook still referred to it.
        static platform::SystemHost s;
        return s;
    }
    static Settings& settings() {
        static Settings s;
        return s;
    }
    platform::Host host = system().host();
    NullSink sink;
    RecordingTelemetry telemetry;
    Runtime runtime{1};

    void SetUp() override {
        ASSERT_TRUE(sim.start());
        // Assigning through the reference gives the one long-lived object this test's simulator
        // address.
        settings() = settings_at(sim.base_url());
        (void)state::get_or_create_install_id(host);
        telemetry::install_crash_hook(host, settings());
    }
    std::vector<std::string> reported() {
        std::vector<std::string> out;
        for (const auto& r : sim.requests_to("/api/v1/desktop/events"))
            out.push_back(Json::parse(r.body)["events"][0]["error_msg"].get<std::string>());
        return out;
    }
};

TEST_F(TaskFailure, AnAsyncCommandWhoseBodyThrowsAnswersThePageAndIsReported) {
    Context ctx{host, settings(), runtime, sink, telemetry, no_shell()};
    Dispatcher dispatcher(ctx, throwing_table());
    std::promise<Result<Json>> answer;
    auto answered = answer.get_future();
    dispatcher.dispatch("account_status", Json::object(), [&](Result<Json> r) { answer.set_value(std::move(r)); });
    ASSERT_EQ(answered.wait_for(60s), std::future_status::ready) << "the page's promise was left pending";
    const auto r = answered.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "command account_status failed: bad state in the body");
    // The answer alone does not prove that the task has ended, so the runtime is drained before
    // the reports are read.
    ASSERT_TRUE(runtime.wait_idle(60s));
    EXPECT_EQ(reported(), std::vector<std::string>{"bad state in the body @ unknown"});
}

TEST_F(TaskFailure, ASyncCommandWhoseBodyThrowsAnswersToo) {
    Context ctx{host, settings(), runtime, sink, telemetry, no_shell()};
    Dispatcher dispatcher(ctx, throwing_table());
    std::optional<Result<Json>> answer;
    dispatcher.dispatch("is_admin", Json::object(), [&](Result<Json> r) { answer = std::move(r); });
    // There is no wait here: a Sync command must have answered by the time dispatch returns.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->error(), "command is_admin failed: bad state in the body");
    EXPECT_EQ(reported(), std::vector<std::string>{"bad state in the body @ unknown"});
}

TEST_F(TaskFailure, AThrowingTaskEndsOnlyItselfAndIsReported) {
    std::atomic<bool> later_ran{false};
    runtime.spawn([] { throw std::logic_error("broken in a task"); });
    runtime.spawn([&] { later_ran = true; });  // the same (only) worker goes on
    ASSERT_TRUE(runtime.wait_idle(60s));
    EXPECT_TRUE(later_ran);
    EXPECT_EQ(reported(), std::vector<std::string>{"broken in a task @ unknown"});
}

}  // namespace
}  // namespace velmora::testing
