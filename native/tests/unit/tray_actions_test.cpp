#include <gtest/gtest.h>

#include "main/tray_actions.hpp"
#include "support/fakes.hpp"

namespace velmora::testing {
namespace {

using Event = RecordingTelemetry::Event;

struct Boxes final : commands::AppShell {
    void set_update_item(const std::string&, bool) override {}
    void show_main_window() override {}
    void notify(const std::string&, const std::string&) override {}
    void message_box(const std::string& text) override { shown.push_back(text); }
    bool confirm(const std::string&, const std::string&) override { return false; }
    std::vector<std::string> shown;
};

struct AutostartToggle : ::testing::Test {
    FakeHost fake;
    NullSink sink;
    RecordingTelemetry telemetry;
    Boxes boxes;
    Runtime runtime{1};
    commands::Context ctx{fake.host(), builtin_settings(), runtime, sink, telemetry, boxes};
    bool present = false;  // the Run value
    bool writes_fail = false;
    void SetUp() override {
        fake.runner.answer = [this](const Call& c) -> Result<platform::ProcessOutput> {
            if (c.args[0] == "query") return exited(present ? 0 : 1);
            if (writes_fail) return exited(1, "", "ERROR: Access is denied.\r\n");
            present = c.args[0] == "add";
            return exited(0);
        };
    }
};

TEST_F(AutostartToggle, OnThenOffFollowTheReadBack) {
    EXPECT_TRUE(shell::toggle_autostart(ctx));
    EXPECT_FALSE(shell::toggle_autostart(ctx));
    EXPECT_EQ(telemetry.events, (std::vector<Event>{{"autostart_enable", "ok", std::nullopt},
                                                    {"autostart_disable", "ok", std::nullopt}}));
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(AutostartToggle, AFailedWriteThatChangedNothingIsToldToTheUser) {
    writes_fail = true;
    EXPECT_FALSE(shell::toggle_autostart(ctx));
    EXPECT_EQ(telemetry.events,
              (std::vector<Event>{{"autostart_toggle", "fail", "reg add: ERROR: Access is denied.\r\n"}}));
    EXPECT_EQ(boxes.shown, std::vector<std::string>{"切换开机自启失败：reg add: ERROR: Access is denied.\r\n"});
}

TEST_F(AutostartToggle, RegGoneAfterTheFirstQueryClearsTheMarkSilently) {
    // The value exists, then reg cannot be started: the removal fails, the
    // read-back counts the value as absent, so the state "changed".
    int runs = 0;
    fake.runner.answer = [&](const Call&) -> Result<platform::ProcessOutput> {
        if (++runs == 1) return exited(0);
        return err("program not found: reg");
    };
    EXPECT_FALSE(shell::toggle_autostart(ctx));
    EXPECT_TRUE(telemetry.events.empty());
    EXPECT_TRUE(boxes.shown.empty());
}

}  // namespace
}  // namespace velmora::testing
