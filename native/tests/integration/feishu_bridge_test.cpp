// The bot bridge with real Node.js children running the test bridge script
// (tests/support/bridge/test_bridge.js), found through the real `where`
// stand-in: start to Online, messages, an orderly stop, a child that ignores
// the stop line, an exit code, a second start, floods on both streams, a
// line that is not UTF-8 and a line nested far too deep. The platform's
// child on its own: a write to a child that has gone fails with a text, and
// releasing a running child ends it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "feishu/bridge.hpp"
#include "feishu/protocol.hpp"
#include "platform/child.hpp"
#include "support/fakes.hpp"
#include "support/recording_events.hpp"
#include "support/temp_dir.hpp"
#include "support/winhost_env.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using Kind = feishu::FeishuStatus::Kind;

bool process_alive(std::int64_t pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
    // A zombie has gone too; only the state letter tells.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || line.size() < close + 3 || line[close + 2] != 'Z';
}

bool has_event(const Json& p, const char* name) { return p.is_object() && p.value("event", "") == name; }

struct FeishuBridgeReal : ::testing::Test {
    WinhostEnv winhost;  // the `where` stand-in first on PATH
    TempDir tmp;
    platform::SystemHost system;
    RecordingEvents events;
    RecordingTelemetry telemetry;
    Runtime runtime{8};
    std::optional<ScopedEnv> data, sidecar;
    std::optional<commands::Context> ctx;

    void SetUp() override {
        data.emplace("XDG_DATA_HOME", (tmp.path() / "local").string());
        sidecar.emplace("VELMORA_SIDECAR_DIR", (tmp.path() / "sidecar").string());
        fs::create_directories(tmp.path() / "sidecar" / "src");
        fs::copy_file(VELMORA_TEST_BRIDGE_JS, tmp.path() / "sidecar" / "src" / "index.js");
        ctx.emplace(commands::Context{system.host(), settings_at("http://127.0.0.1:9"), runtime, events, telemetry,
                                      commands::no_shell()});
    }
    void TearDown() override {
        if (ctx) feishu::bridge_stop(ctx->feishu, events);
        runtime.wait_idle(std::chrono::seconds(30));
    }
    // The test bridge runs the steps named in its app id.
    void steps(const std::string& steps) {
        Json config{{"app_id", steps}, {"app_secret", "s3cret"}, {"api_key", "sk-test"},
                    {"base_url", nullptr}, {"claude_path", "C:\\claude.exe"}, {"plugin_dirs", Json::array()}};
        const fs::path file = tmp.path() / "local" / "Velmora" / "Tray" / "feishu.json";
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << config.dump();
    }
    Kind kind() { return ctx->feishu.lock()->status.kind; }
    bool running() { return ctx->feishu.lock()->child_running; }
    std::int64_t pid() {
        EXPECT_TRUE(events.wait_for(feishu::EVENT_NAME, [](const Json& p) { return has_event(p, "ready"); }));
        for (const auto& p : events.payloads(feishu::EVENT_NAME))
            if (has_event(p, "ready")) return p["pid"].get<std::int64_t>();
        return -1;
    }
};

TEST_F(FeishuBridgeReal, ReachesOnlineCountsMessagesAndStops) {
    std::string long_text;
    for (int i = 0; i < 90; ++i) long_text += "消";
    steps("ready;echo-start;connect;message:你好;message:" + long_text);
    ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
    ASSERT_TRUE(eventually([&] { return ctx->feishu.lock()->message_count == 2; }));
    EXPECT_EQ(kind(), Kind::Online);
    std::string expected;
    for (int i = 0; i < 80; ++i) expected += "消";
    EXPECT_EQ(ctx->feishu.lock()->last_message, expected);
    // The child received the start line with the built-in gateway for an absent base URL.
    ASSERT_TRUE(events.wait_for(feishu::EVENT_NAME, [](const Json& p) {
        return has_event(p, "info") && p["message"].get<std::string>().find("\"cmd\":\"start\"") != std::string::npos;
    }));
    for (const auto& p : events.payloads(feishu::EVENT_NAME))
        if (has_event(p, "info") && p["message"].get<std::string>().starts_with("{")) {
            const Json line = Json::parse(p["message"].get<std::string>());
            EXPECT_EQ(line["base_url"], "http://127.0.0.1:9");
            EXPECT_EQ(line["api_key"], "sk-test");
        }
    const auto child = pid();

    feishu::bridge_stop(ctx->feishu, events);
    EXPECT_EQ(kind(), Kind::Idle);
    EXPECT_FALSE(running());
    EXPECT_TRUE(events.wait_for(feishu::EVENT_NAME, [](const Json& p) { return has_event(p, "stopped"); }));
    EXPECT_TRUE(eventually([&] { return !process_alive(child); }));
    const auto snapshot = feishu::snapshot_json(*ctx->feishu.lock());
    EXPECT_EQ(snapshot["message_count"], 2);  // kept after the exit
    EXPECT_EQ(snapshot["status"], (Json{{"kind", "Idle"}}));
}

TEST_F(FeishuBridgeReal, AChildIgnoringStopIsKilled) {
    steps("ready;connect;ignore-stop");
    ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
    ASSERT_TRUE(eventually([&] { return kind() == Kind::Online; }));
    const auto child = pid();
    feishu::bridge_stop(ctx->feishu, events);
    // It heard the stop line, stayed, and was ended: an orderly stop all the same.
    EXPECT_TRUE(events.wait_for(feishu::EVENT_NAME, [](const Json& p) {
        return has_event(p, "info") && p["message"] == "stop ignored";
    }));
    EXPECT_FALSE(running());
    EXPECT_EQ(kind(), Kind::Idle);
    EXPECT_TRUE(ctx->feishu.lock()->kill_requested);
    EXPECT_TRUE(eventually([&] { return !process_alive(child); }));
}

TEST_F(FeishuBridgeReal, AnExitCodeIsACrash) {
    steps("ready;connect;stderr:  going down  ;exit:3");
    ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
    ASSERT_TRUE(eventually([&] { return !running(); }));
    EXPECT_EQ(ctx->feishu.lock()->status, feishu::FeishuStatus::crashed("子进程退出 code=3"));
    EXPECT_TRUE(events.wait_for(feishu::EVENT_NAME, [](const Json& p) {
        return p == Json{{"event", "crashed"}, {"message", "子进程退出 code=3"}};
    }));
    EXPECT_TRUE(events.wait_for(feishu::EVENT_NAME, [](const Json& p) {
        return p == Json{{"event", "stderr"}, {"message", "  going down  "}};
    }));
    // A stop now does nothing; a new start begins afresh.
    feishu::bridge_stop(ctx->feishu, events);
    EXPECT_EQ(kind(), Kind::Crashed);
    steps("ready");
    ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
    EXPECT_EQ(kind(), Kind::Starting);
}

TEST_F(FeishuBridgeReal, ASecondStartIsRefusedWhileOneRuns) {
    steps("ready;connect");
    ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
    EXPECT_EQ(feishu::start_bridge(*ctx).error(), "飞书机器人已在运行");
    ASSERT_TRUE(eventually([&] { return kind() == Kind::Online; }));
    EXPECT_EQ(feishu::start_bridge(*ctx).error(), "飞书机器人已在运行");
    EXPECT_EQ(events.count(feishu::EVENT_NAME, [](const Json& p) { return has_event(p, "ready"); }), 1u);
}

// Megabytes on both streams, a line that is not UTF-8 among them: the readers
// keep draining, so the child never blocks and what follows still arrives.
TEST_F(FeishuBridgeReal, ATalkativeChildNeverBlocks) {
    steps("ready;invalid-utf8;flood:4194304;plain:after the flood;connect");
    ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
    ASSERT_TRUE(eventually([&] { return kind() == Kind::Online; }, std::chrono::seconds(120)));
    EXPECT_TRUE(events.wait_for(feishu::EVENT_NAME, [](const Json& p) {
        return p == Json{{"event", "info"}, {"message", "after the flood"}};
    }));
    // One 200-byte stderr line for each stdout line of about 230 bytes.
    const std::size_t expected = 4194304u / 240;
    EXPECT_TRUE(eventually([&] {
        return events.count(feishu::EVENT_NAME, [](const Json& p) { return has_event(p, "stderr"); }) >= expected;
    }));
}

// A line nested 200,000 levels deep: copying or writing it for the page
// recursed once per level and ended the process on a worker thread's stack.
// Deeper than every outside reader allows, it counts as a line that is not
// JSON, and the bridge goes on with the next line.
TEST_F(FeishuBridgeReal, ADeeplyNestedLineIsPlainTextAndTheBridgeGoesOn) {
    steps("ready;deep:200000;connect;message:after");
    ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
    ASSERT_TRUE(eventually([&] { return ctx->feishu.lock()->message_count == 1; }));
    EXPECT_EQ(kind(), Kind::Online);
    EXPECT_EQ(ctx->feishu.lock()->last_message, "after");
    const std::string prefix = R"({"event":"message","text":"x","extra":[[[)";
    EXPECT_TRUE(events.wait_for(feishu::EVENT_NAME, [&](const Json& p) {
        return has_event(p, "info") && p["message"].get<std::string>().starts_with(prefix) &&
               p["message"].get<std::string>().size() == 400000 + prefix.size() - 3 + 1;
    }));
    feishu::bridge_stop(ctx->feishu, events);
    EXPECT_TRUE(events.wait_for(feishu::EVENT_NAME, [](const Json& p) { return has_event(p, "stopped"); }));
}

// One 64 MiB line: handed on cut to the bound, where a character ends, as a
// line that is not JSON (whole, it was buffered, parsed and copied into the
// event); the rest of it is dropped as it arrives and the lines after it
// come as usual.
TEST_F(FeishuBridgeReal, AnEndlessLineIsCutAndTheBridgeGoesOn) {
    steps("ready;long:67108864;message:after;connect");
    ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
    ASSERT_TRUE(eventually([&] { return kind() == Kind::Online; }, std::chrono::seconds(120)));
    EXPECT_EQ(ctx->feishu.lock()->message_count, 1u);
    EXPECT_EQ(ctx->feishu.lock()->last_message, "after");
    // The test bridge's line: its head, then "消" (three bytes) up to the
    // length; the bound falls inside a character.
    const std::string head = R"({"event":"message","from":"tester","text":"x)";
    std::string expected = head;
    for (std::size_t i = 0; i < (feishu::MAX_LINE_BYTES - head.size()) / 3; ++i) expected += "消";
    ASSERT_LT(expected.size(), feishu::MAX_LINE_BYTES);
    EXPECT_TRUE(events.wait_for(feishu::EVENT_NAME, [&](const Json& p) {
        return p == Json{{"event", "info"}, {"message", expected}};
    }));
    EXPECT_EQ(events.count(feishu::EVENT_NAME, [](const Json& p) { return has_event(p, "message"); }), 1u);
}

// A child that stops reading its input: once the pipe is full, a line for it
// fails after the writer's wait instead of blocking (with the state's lock
// held, so that nothing else could take it), and the exit's stop ends the
// child all the same.
TEST_F(FeishuBridgeReal, AChildThatStopsReadingHoldsNeitherTheStateNorTheExit) {
    steps("ready;connect;stop-reading");
    ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
    ASSERT_TRUE(eventually([&] { return kind() == Kind::Online; }));
    const auto child = pid();

    // Lines of 64 KiB until one is not taken: the pipe and the child's own
    // buffer are full. Written from a thread of the test's, whose end is
    // awaited with a deadline.
    struct Filling {
        std::mutex mu;
        bool done = false;
        std::string refusal;
    };
    auto filling = std::make_shared<Filling>();
    const feishu::FeishuManager mgr = ctx->feishu;
    std::thread([filling, mgr] {
        const Json line{{"cmd", "fill"}, {"pad", std::string(64 * 1024, 'p')}};
        std::string refusal;
        for (int i = 0; i < 1024 && refusal.empty(); ++i)
            if (auto sent = feishu::send_sidecar_line(mgr, line); !sent) refusal = sent.error();
        std::lock_guard lock(filling->mu);
        filling->done = true;
        filling->refusal = refusal;
    }).detach();
    auto filled = [&] {
        std::lock_guard lock(filling->mu);
        return filling->done;
    };
    if (!eventually(filled, std::chrono::seconds(120))) {
        ::kill(static_cast<pid_t>(child), SIGKILL);  // lets the blocked write go
        FAIL() << "a write to a child that does not read never returned";
    }
    EXPECT_EQ(filling->refusal, "写 stdin 失败: 子进程 5 秒内没有读取它的输入");
    EXPECT_EQ(kind(), Kind::Online);  // the state is free while a write waits

    std::atomic<bool> stopped{false};
    std::thread exit([&] {
        feishu::bridge_stop_for_exit(ctx->feishu, events);
        stopped = true;
    });
    const bool ended = eventually([&] { return stopped.load(); }, std::chrono::seconds(60));
    if (!ended) ::kill(static_cast<pid_t>(child), SIGKILL);
    exit.join();
    EXPECT_TRUE(ended) << "the exit's stop did not return";
    EXPECT_TRUE(eventually([&] { return !process_alive(child); }));
    EXPECT_FALSE(running());
    EXPECT_EQ(kind(), Kind::Idle);
}

TEST_F(FeishuBridgeReal, TheInstallIdReachesTheChild) {
    ASSERT_TRUE(system.host().runner.run("reg", {"add", "HKCU\\SOFTWARE\\Velmora", "/v", "InstallId", "/t", "REG_SZ",
                                                 "/d", "6f1c9a52-1111-4000-8000-000000000002", "/f"})
                    .ok());
    steps("env:VELMORA_INSTALL_ID");
    ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
    EXPECT_TRUE(events.wait_for(feishu::EVENT_NAME, [](const Json& p) {
        return p == Json{{"event", "info"}, {"message", "VELMORA_INSTALL_ID=6f1c9a52-1111-4000-8000-000000000002"}};
    }));
}

TEST(LinuxChild, AWriteToAChildThatHasGoneFailsWithoutEndingUs) {
    auto child = platform::system_child_spawner().spawn("sh", {"-c", "exec 0<&-; exit 4"});
    ASSERT_TRUE(child.ok()) << child.error();
    auto in = (*child)->take_stdin();
    ASSERT_NE(in, nullptr);
    EXPECT_EQ((*child)->take_stdin(), nullptr);  // taken once
    EXPECT_EQ((*child)->wait().value(), 4);
    auto w = in->write_all(std::string(200000, 'x'));
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error(), "Broken pipe");
    // This process is still here, and SIGPIPE is neither pending nor blocked.
    sigset_t pending, mask;
    sigpending(&pending);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

TEST(LinuxChild, ReleasingARunningChildEndsIt) {
    std::int64_t pid = 0;
    {
        auto child = platform::system_child_spawner().spawn("sleep", {"60"});
        ASSERT_TRUE(child.ok()) << child.error();
        pid = (*child)->id();
        EXPECT_EQ((*child)->try_wait().value(), std::nullopt);
        EXPECT_TRUE(process_alive(pid));
    }
    EXPECT_FALSE(process_alive(pid));
}

TEST(LinuxChild, StreamsEnvironmentAndKill) {
    platform::ChildOptions options;
    options.extra_env = {{"VELMORA_CHILD_TEST", "值 1"}, {"HOME", "/nowhere"}};
    auto child = platform::system_child_spawner().spawn(
        "sh", {"-c", "read line; echo \"$line|$VELMORA_CHILD_TEST|$HOME\"; echo oops >&2; exec sleep 60"}, options);
    ASSERT_TRUE(child.ok()) << child.error();
    auto in = (*child)->take_stdin();
    auto out = (*child)->take_stdout();
    auto err_out = (*child)->take_stderr();
    ASSERT_TRUE(in->write_all("hello\n").ok());
    auto read_line = [](platform::ChildOutput& o) {
        std::string text;
        char buf[64];
        while (text.find('\n') == std::string::npos) {
            auto n = o.read_some(buf, sizeof buf);
            if (!n || *n == 0) break;
            text.append(buf, *n);
        }
        return text;
    };
    EXPECT_EQ(read_line(*out), "hello|值 1|/nowhere\n");
    EXPECT_EQ(read_line(*err_out), "oops\n");
    ASSERT_TRUE((*child)->kill(1).ok());
    EXPECT_EQ((*child)->wait().value(), SIGKILL);  // ended by a signal: its number
    char buf[8];
    EXPECT_EQ(out->read_some(buf, sizeof buf).value(), 0u);  // the end of the stream
}

// The streams may outlive the child object: the bridge's readers hold them
// while the exit watcher releases the child. Reading to the end, writing and
// releasing them afterwards stay sound (the sanitizer build checks this).
TEST(LinuxChild, StreamsOutliveTheirChild) {
    auto read_until_end = [](platform::ChildOutput& o, bool one_line) {
        std::string text;
        char buf[64];
        while (!one_line || text.find('\n') == std::string::npos) {
            auto n = o.read_some(buf, sizeof buf);
            if (!n || *n == 0) break;
            text.append(buf, *n);
        }
        return text;
    };
    std::unique_ptr<platform::ChildInput> in;
    std::unique_ptr<platform::ChildOutput> out, err_out;
    {
        auto child = platform::system_child_spawner().spawn("sh", {"-c", "echo hi; echo oops >&2; exec sleep 60"});
        ASSERT_TRUE(child.ok()) << child.error();
        in = (*child)->take_stdin();
        out = (*child)->take_stdout();
        err_out = (*child)->take_stderr();
        ASSERT_TRUE(in && out && err_out);
        EXPECT_EQ(read_until_end(*out, true), "hi\n");
        EXPECT_EQ(read_until_end(*err_out, true), "oops\n");
    }  // released: the child is ended
    EXPECT_EQ(read_until_end(*out, false), "");
    EXPECT_EQ(read_until_end(*err_out, false), "");
    EXPECT_FALSE(in->write_all("late\n").ok());
    in.reset();
    out.reset();
    err_out.reset();
}

// The child starts with no signal blocked, whatever the thread that starts
// it blocks (the development page host blocks SIGINT and SIGTERM in every
// thread to take them with sigwait). A program that keeps the mask it was
// started with shows it; Node.js clears its own at start.
TEST(LinuxChild, StartsWithNoSignalBlocked) {
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &old);
    auto child = platform::system_child_spawner().spawn("grep", {"SigBlk", "/proc/self/status"});
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_TRUE(child.ok()) << child.error();
    auto out = (*child)->take_stdout();
    std::string text;
    char buf[256];
    for (;;) {
        auto n = out->read_some(buf, sizeof buf);
        if (!n || *n == 0) break;
        text.append(buf, *n);
    }
    EXPECT_EQ(text, "SigBlk:\t0000000000000000\n");
    EXPECT_EQ((*child)->wait().value(), 0);
}

TEST(LinuxChild, AProgramThatCannotStart) {
    auto missing = platform::system_child_spawner().spawn("/nonexistent/node", {"x"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace velmora::testing
