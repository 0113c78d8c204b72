#include <gtest/gtest.h>

#include "main/setup.hpp"
#include "support/fakes.hpp"

namespace velmora::testing {
namespace {

struct NullSink final : commands::EventSink {
    void emit(const std::string&, const Json&) override {}
};

struct SetupTest : ::testing::Test {
    FakeHost fake;
    NullSink sink;
    RecordingTelemetry telemetry;
    Runtime runtime{1};
    // The catalogue host is a closed loopback port: the first catalogue
    // fetch fails at once and reaches nothing outside this machine.
    commands::Context ctx{fake.host(), settings_at("http://127.0.0.1:9"), runtime, sink, telemetry, commands::no_shell()};
};

TEST_F(SetupTest, RecordsTheStartThenTheBaselineInOrder) {
    fake.runner.answer = [](const Call& c) -> Result<platform::ProcessOutput> {
        return exited(c.args[0] == "delete" ? 1 : 0);  // the removal fails: it does not count
    };
    shell::setup_app(ctx);
    EXPECT_EQ(telemetry.events, (std::vector<RecordingTelemetry::Event>{{"tray_started", "ok", std::nullopt},
                                                                        {"registry_baseline", "ok", std::nullopt}}));
    ASSERT_EQ(fake.runner.calls.size(), 6u);
    EXPECT_EQ(fake.runner.calls[5].args[0], "delete");
}

TEST_F(SetupTest, OneFailedWriteMakesTheBaselineFailButAllRun) {
    int n = 0;
    fake.runner.answer = [&](const Call&) -> Result<platform::ProcessOutput> { return exited(++n == 2 ? 1 : 0); };
    shell::setup_app(ctx);
    EXPECT_EQ(telemetry.events.back(), (RecordingTelemetry::Event{"registry_baseline", "fail", std::nullopt}));
    EXPECT_EQ(fake.runner.calls.size(), 6u);
}

TEST_F(SetupTest, WithoutRegTheBaselineFails) {
    shell::setup_app(ctx);
    EXPECT_EQ(telemetry.events.back(), (RecordingTelemetry::Event{"registry_baseline", "fail", std::nullopt}));
}

}  // namespace
}  // namespace velmora::testing
