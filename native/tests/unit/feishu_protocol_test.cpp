// The bridge's line protocol without a child: splitting output into lines,
// what a line becomes for the page, what it does to the state, and the
// command lines.
#include <gtest/gtest.h>

#include "feishu/protocol.hpp"

namespace velmora::testing {
namespace {

using feishu::FeishuState;
using feishu::FeishuStatus;
using feishu::LineSplitter;
using Kind = feishu::FeishuStatus::Kind;

std::vector<std::string> split_all(const std::vector<std::string>& chunks) {
    LineSplitter s;
    std::vector<std::string> lines;
    for (const auto& c : chunks)
        for (auto& l : s.feed(c)) lines.push_back(l);
    if (auto last = s.finish()) lines.push_back(*last);
    return lines;
}

TEST(FeishuLines, SplitsAtLineFeedsDroppingOneCarriageReturn) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"a\nb\n"}, {"a", "b"}},
        {{"a\r\nb"}, {"a", "b"}},                     // the last line needs no line feed
        {{"a\r\r\n"}, {"a\r"}},                       // only one carriage return goes
        {{"a\rb\n"}, {"a\rb"}},                       // a lone carriage return stays
        {{"\n\n"}, {"", ""}},                         // empty lines are lines (the readers skip them)
        {{"ab", "c\r", "\nd", "e\n"}, {"abc", "de"}},  // across reads, a CR at the end of one
        {{""}, {}},
        {{std::string(100000, 'x') + "\n"}, {std::string(100000, 'x')}},  // no length limit
    };
    for (const auto& c : cases) EXPECT_EQ(split_all(c.chunks), c.lines) << c.chunks.front();
}

TEST(FeishuLines, StandardOutputLines) {
    EXPECT_EQ(*feishu::stdout_payload("plain words"), (Json{{"event", "info"}, {"message", "plain words"}}));
    EXPECT_EQ(*feishu::stdout_payload("42"), Json(42));  // any JSON value, as it is
    EXPECT_EQ(feishu::stdout_payload(R"({"z":1,"event":"ready","pid":7})")->dump(), R"({"z":1,"event":"ready","pid":7})");
    EXPECT_EQ(*feishu::stdout_payload("  not json  "), (Json{{"event", "info"}, {"message", "  not json  "}}));
    EXPECT_EQ(feishu::stdout_payload(""), std::nullopt);
    EXPECT_EQ(feishu::stdout_payload(" \t "), std::nullopt);
    EXPECT_EQ(feishu::stdout_payload("\xE3\x80\x80"), std::nullopt);  // an ideographic blank only
    EXPECT_EQ(feishu::stdout_payload("{\xff}"), std::nullopt);       // not UTF-8: skipped
}

// Nested as deep as every outside reader allows, a line is its JSON value;
// one level deeper, it is plain text like any line that is not JSON.
TEST(FeishuLines, ALineNestedTooDeepIsPlainText) {
    auto nested = [](std::size_t levels) {
        return R"({"event":"message","text":"x","extra":)" + std::string(levels - 1, '[') +
               std::string(levels - 1, ']') + "}";
    };
    const auto deepest = feishu::stdout_payload(nested(128));
    ASSERT_TRUE(deepest);
    EXPECT_EQ((*deepest)["event"], "message");
    for (std::size_t levels : {129u, 200000u}) {
        const std::string line = nested(levels);
        EXPECT_EQ(*feishu::stdout_payload(line), (Json{{"event", "info"}, {"message", line}})) << levels;
    }
}

TEST(FeishuLines, StandardErrorLinesKeepTheirBlanks) {
    EXPECT_EQ(*feishu::stderr_payload("  warn: 慢  "), (Json{{"event", "stderr"}, {"message", "  warn: 慢  "}}));
    EXPECT_EQ(feishu::stderr_payload("   "), std::nullopt);
    EXPECT_EQ(feishu::stderr_payload("\xc3("), std::nullopt);
}

struct FeishuEffects : ::testing::Test {
    FeishuState state;
    void SetUp() override {
        state.generation = 4;
        state.child_running = true;
        state.status = {Kind::Starting, {}};
    }
    bool apply(const Json& payload, std::uint64_t generation = 4) {
        return feishu::apply_event(state, payload, generation);
    }
};

TEST_F(FeishuEffects, ConnectedStoppedAndMessages) {
    EXPECT_TRUE(apply({{"event", "connected"}}));
    EXPECT_EQ(state.status.kind, Kind::Online);

    // Ninety characters, three bytes each: the first eighty characters stay.
    std::string ninety;
    for (int i = 0; i < 90; ++i) ninety += "飞";
    EXPECT_TRUE(apply({{"event", "message"}, {"from", "u"}, {"text", ninety}}));
    EXPECT_EQ(state.message_count, 1u);
    EXPECT_EQ(state.last_message->size(), 80u * 3);
    // A message without a text, or with a number, counts and keeps the last text.
    apply({{"event", "message"}});
    apply({{"event", "message"}, {"text", 5}});
    EXPECT_EQ(state.message_count, 3u);
    EXPECT_EQ(state.last_message->size(), 80u * 3);

    state.status = FeishuStatus::crashed("x");
    EXPECT_TRUE(apply({{"event", "stopped"}}));
    EXPECT_EQ(state.status, FeishuStatus{});
}

TEST_F(FeishuEffects, OtherValuesChangeNothing) {
    for (const Json& v : {Json(42), Json("connected"), Json::array({"connected"}), Json{{"event", 1}},
                          Json{{"event", "ready"}, {"pid", 3}}, Json{{"kind", "connected"}}, Json::object()}) {
        EXPECT_TRUE(apply(v)) << v.dump();
        EXPECT_EQ(state.status.kind, Kind::Starting) << v.dump();
        EXPECT_EQ(state.message_count, 0u);
    }
}

// A "connected" read after the exit was collected would show a bot online
// that has gone: it changes nothing and is not passed on.
TEST_F(FeishuEffects, ALateConnectedDoesNotSetOnline) {
    state.child_running = false;
    state.status = FeishuStatus::crashed("子进程退出 code=3");
    EXPECT_FALSE(apply({{"event", "connected"}}));
    EXPECT_EQ(state.status, FeishuStatus::crashed("子进程退出 code=3"));
    // A late "stopped" still ends in Idle.
    EXPECT_TRUE(apply({{"event", "stopped"}}));
    EXPECT_EQ(state.status.kind, Kind::Idle);
}

TEST_F(FeishuEffects, AnEarlierChildsLinesLeaveTheCurrentOneAlone) {
    EXPECT_FALSE(apply({{"event", "connected"}}, 3));
    apply({{"event", "message"}, {"text", "old"}}, 3);
    apply({{"event", "stopped"}}, 3);
    EXPECT_EQ(state.status.kind, Kind::Starting);
    EXPECT_EQ(state.message_count, 0u);
    EXPECT_EQ(state.last_message, std::nullopt);
}

TEST(FeishuCommands, StartAndStopLines) {
    feishu::FeishuConfig c{"cli_1", "秘密", "sk-1", std::nullopt, "C:\\c\\claude.exe", {"C:\\p\\a", "D:\\b"}, true};
    EXPECT_EQ(feishu::command_line(feishu::start_command(c, "https://gw.example")),
              R"({"cmd":"start","app_id":"cli_1","app_secret":"秘密","claude_path":"C:\\c\\claude.exe",)"
              R"("api_key":"sk-1","base_url":"https://gw.example","plugin_dirs":["C:\\p\\a","D:\\b"]})"
              "\n");
    c.base_url = "";
    c.plugin_dirs.clear();
    const Json start = feishu::start_command(c, "https://gw.example");
    EXPECT_EQ(start["base_url"], "");  // present but empty: sent empty
    EXPECT_EQ(start["plugin_dirs"], Json::array());
    EXPECT_FALSE(start.contains("auto_start"));
    EXPECT_EQ(feishu::command_line(feishu::stop_command()), "{\"cmd\":\"stop\"}\n");
}

TEST(FeishuCommands, StatusAndSnapshot) {
    EXPECT_EQ(feishu::status_json({}).dump(), R"({"kind":"Idle"})");
    EXPECT_EQ(feishu::status_json({Kind::Stopping, {}}).dump(), R"({"kind":"Stopping"})");
    EXPECT_EQ(feishu::status_json(FeishuStatus::crashed("子进程退出 code=-1073741819")).dump(),
              R"({"kind":"Crashed","detail":"子进程退出 code=-1073741819"})");
    FeishuState s;
    EXPECT_EQ(feishu::snapshot_json(s).dump(),
              R"({"status":{"kind":"Idle"},"last_message":null,"message_count":0,"started_at_unix":null})");
    s.status = {Kind::Online, {}};
    s.last_message = "hi";
    s.message_count = 2;
    s.started_at_unix = 1700000000;
    EXPECT_EQ(feishu::snapshot_json(s).dump(),
              R"({"status":{"kind":"Online"},"last_message":"hi","message_count":2,"started_at_unix":1700000000})");
}

TEST(FeishuCommands, FirstCharsCountsScalarValues) {
    EXPECT_EQ(feishu::first_chars("abc", 2), "ab");
    EXPECT_EQ(feishu::first_chars("a飞😀b", 3), "a飞😀");
    EXPECT_EQ(feishu::first_chars("短", 80), "短");
    EXPECT_EQ(feishu::first_chars("", 80), "");
}

}  // namespace
}  // namespace velmora::testing
