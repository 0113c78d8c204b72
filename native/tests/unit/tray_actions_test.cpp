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

// The window's close and the end of the session: a close by the user only
// hides the window; the session's end is never refused; once it ends, the
// exit's work is asked for once and closes go through.
TEST(CloseRules, AUserCloseHidesAndTheSessionsEndIsNeverRefused) {
    using Close = shell::CloseRules::Close;
    shell::CloseRules rules;
    struct Case {
        bool can_veto;
        Close before, after;  // before and after the session's end
    };
    const Case cases[] = {
        {true, Close::Hide, Close::GoThrough},
        {false, Close::GoThrough, Close::GoThrough},
    };
    for (const auto& c : cases) EXPECT_EQ(rules.on_close(c.can_veto), c.before) << c.can_veto;
    // Asked, and answered yes; the session may still go on, so a close by
    // the user still hides.
    EXPECT_TRUE(rules.may_session_end());
    EXPECT_EQ(rules.on_close(true), Close::Hide);
    EXPECT_FALSE(rules.session_ending());

    EXPECT_TRUE(rules.session_ends());
    EXPECT_FALSE(rules.session_ends());  // the exit's work runs once
    EXPECT_TRUE(rules.may_session_end());
    for (const auto& c : cases) EXPECT_EQ(rules.on_close(c.can_veto), c.after) << c.can_veto;
}

}  // namespace
}  // namespace velmora::testing
