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

std::vector<feishu::OutputLine> split_lines(const std::vector<std::string>& chunks,
                                            std::size_t max_line = feishu::MAX_LINE_BYTES) {
    LineSplitter s(max_line);
    std::vector<feishu::OutputLine> lines;
    for (const auto& c : chunks)
        for (auto& l : s.feed(c)) lines.push_back(l);
    if (auto last = s.finish()) lines.push_back(*last);
    return lines;
}

std::vector<std::string> split_all(const std::vector<std::string>& chunks) {
    std::vector<std::string> lines;
    for (auto& l : split_lines(chunks)) {
        EXPECT_FALSE(l.cut) << l.text;
        lines.push_back(l.text);
    }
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
        {{std::string(100000, 'x') + "\n"}, {std::string(100000, 'x')}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_all(c.chunks), c.lines) << c.chunks.front();
}

// A line longer than the bound is handed on cut, at most the bound long and
// ending where a character ends; the rest of it is dropped up to its line
// feed, and the lines after it come as usual. Shown with a bound of 6 bytes
// ("消" is 3 bytes of UTF-8).
TEST(FeishuLines, ALineLongerThanTheBoundIsCut) {
    using Line = feishu::OutputLine;
    struct Case {
        std::vector<std::string> chunks;
        std::vector<Line> lines;
    };
    const std::vector<Case> cases = {
        {{"abcdef\n"}, {{"abcdef", false}}},                          // exactly the bound
        {{"abcdef\r\n"}, {{"abcdef", false}}},                        // with its carriage return
        {{"abcdefg\nnext\n"}, {{"abcdef", true}, {"next", false}}},   // one byte over
        {{"abcdef\r\r\n"}, {{"abcdef", true}}},                       // the one CR kept counts
        {{"ab", "cdefgh", "ijk", "lmn\nok"}, {{"abcdef", true}, {"ok", false}}},  // over across reads
        {{"abcd消x\n"}, {{"abcd", true}}},                              // not inside a character
        {{"ab消消\n"}, {{"ab消", true}}},
        {{"消消", "消\n"}, {{"消消", true}}},
        {{"abcdefghij"}, {{"abcdef", true}}},                           // a last line without a line feed
        {{"abcdefg"}, {{"abcdef", true}}},
        {{"abcdefghij", "\n"}, {{"abcdef", true}}},                     // its line feed ends only the dropping
        {{"abcdefghij\n\n"}, {{"abcdef", true}, {"", false}}},
    };
    for (const auto& c : cases) {
        std::string all;
        for (const auto& chunk : c.chunks) all += chunk;
        EXPECT_EQ(split_lines(c.chunks, 6), c.lines) << all;
    }
}

TEST(FeishuLines, TheBoundIsOneMebibyte) {
    const std::string line(feishu::MAX_LINE_BYTES, 'x');
    EXPECT_EQ(split_lines({line + "\r\n"}), (std::vector<feishu::OutputLine>{{line, false}}));
    EXPECT_EQ(split_lines({line + "yz\nafter\n"}),
              (std::vector<feishu::OutputLine>{{line, true}, {"after", false}}));
}

TEST(FeishuLines, AUtf8PrefixNeverEndsInsideACharacter) {
    EXPECT_EQ(feishu::utf8_prefix("abc", 5), "abc");
    EXPECT_EQ(feishu::utf8_prefix("ab消", 4), "ab");
    EXPECT_EQ(feishu::utf8_prefix("ab消", 5), "ab消");
    EXPECT_EQ(feishu::utf8_prefix("ab消d", 3), "ab");
    EXPECT_EQ(feishu::utf8_prefix("ab消d", 5), "ab消");
    EXPECT_EQ(feishu::utf8_prefix("😀😀", 7), "😀");  // four bytes each
    EXPECT_EQ(feishu::utf8_prefix("\x80\x80\x80\x80\x80", 4), "\x80\x80\x80\x80");  // not UTF-8: cut at the bound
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

// A cut line says nothing as JSON (its beginning may parse): it is plain text.
TEST(FeishuLines, ACutLineIsPlainText) {
    EXPECT_EQ(*feishu::stdout_payload("12345", true), (Json{{"event", "info"}, {"message", "12345"}}));
    EXPECT_EQ(*feishu::stdout_payload(R"({"event":"connected"})", true),
              (Json{{"event", "info"}, {"message", R"({"event":"connected"})"}}));
    EXPECT_EQ(feishu::stdout_payload("   ", true), std::nullopt);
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
