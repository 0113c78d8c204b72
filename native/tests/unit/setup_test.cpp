#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "main/setup.hpp"
#include "support/fakes.hpp"

namespace velmora::testing {
namespace {

struct SetupTest : ::testing::Test {
    FakeHost fake;
    NullSink sink;
    RecordingTelemetry telemetry;
    std::optional<Runtime> runtime{std::in_place, 1};
    // The catalogue host is a closed loopback port: the first catalogue
    // fetch fails at once and reaches nothing outside this machine.
    commands::Context ctx{fake.host(), settings_at("http://127.0.0.1:9"), *runtime, sink, telemetry,
                          commands::no_shell()};

    // The start-up tasks and the update loop use the context: their runtime
    // ends first, while the context still exists.
    ~SetupTest() override { runtime.reset(); }

    // The setup step starts its tasks without waiting; the first catalogue
    // fetch among them records its failure from a worker. So: wait for the
    // tasks to end, then read what was recorded, under the recorder's lock.
    std::vector<RecordingTelemetry::Event> events_after_tasks() {
        EXPECT_TRUE(runtime->wait_idle(std::chrono::seconds(60)));
        std::lock_guard lock(telemetry.mu);
        return telemetry.events;
    }
};

bool is_first_fetch_failure(const RecordingTelemetry::Event& e) {
    return e.type == "manifest_refresh" && e.status == "fail" && e.error && !e.error->empty();
}

TEST_F(SetupTest, RecordsTheStartThenTheBaselineInOrder) {
    fake.runner.answer = [](const Call& c) -> Result<platform::ProcessOutput> {
        return exited(c.args[0] == "delete" ? 1 : 0);  // the removal fails: it does not count
    };
    shell::setup_app(ctx);
    const auto events = events_after_tasks();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], (RecordingTelemetry::Event{"tray_started", "ok", std::nullopt}));
    EXPECT_EQ(events[1], (RecordingTelemetry::Event{"registry_baseline", "ok", std::nullopt}));
    EXPECT_TRUE(is_first_fetch_failure(events[2])) << events[2].type;  // the closed port
    std::lock_guard lock(fake.runner.mu);
    ASSERT_EQ(fake.runner.calls.size(), 6u);
    EXPECT_EQ(fake.runner.calls[5].args[0], "delete");
}

TEST_F(SetupTest, OneFailedWriteMakesTheBaselineFailButAllRun) {
    std::atomic<int> n = 0;
    fake.runner.answer = [&](const Call&) -> Result<platform::ProcessOutput> { return exited(++n == 2 ? 1 : 0); };
    shell::setup_app(ctx);
    const auto events = events_after_tasks();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], (RecordingTelemetry::Event{"registry_baseline", "fail", std::nullopt}));
    std::lock_guard lock(fake.runner.mu);
    EXPECT_EQ(fake.runner.calls.size(), 6u);
}

TEST_F(SetupTest, WithoutRegTheBaselineFails) {
    shell::setup_app(ctx);
    const auto events = events_after_tasks();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], (RecordingTelemetry::Event{"registry_baseline", "fail", std::nullopt}));
}

}  // namespace
}  // namespace velmora::testing
