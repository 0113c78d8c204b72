// The bridge's start, stop and exit watcher with a fake child: the checks of
// feishu_start and their order, where the script and node are looked up,
// the exit's status and event for each way a child can end, and the start
// line that cannot be written.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "commands/dispatcher.hpp"
#include "feishu/bridge.hpp"
#include "feishu/protocol.hpp"
#include "support/dispatch.hpp"
#include "support/fakes.hpp"
#include "support/files.hpp"
#include "support/recording_events.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using Kind = feishu::FeishuStatus::Kind;

// A child that runs until the test says how it ended.
struct FakeChildControl {
    std::mutex mu;
    std::optional<Result<int>> exit;  // set: the child has ended so
    bool killed = false;
    bool released = false;
    std::string written;
    std::string write_error;  // set: writes fail with it
    bool no_stdin = false;
    int throw_at_poll = 0;  // set: that question about the exit (1 = the first) throws
    int polls = 0;
    void end(Result<int> r) {
        std::lock_guard lock(mu);
        exit = std::move(r);
    }
    // The exit watcher kills and releases the child from a worker: the test
    // reads what happened under the lock.
    bool was(bool FakeChildControl::*what) {
        std::lock_guard lock(mu);
        return this->*what;
    }
    std::string written_text() {
        std::lock_guard lock(mu);
        return written;
    }
};

class FakeInput final : public platform::ChildInput {
public:
    explicit FakeInput(std::shared_ptr<FakeChildControl> c) : c_(std::move(c)) {}
    Status write_all(std::string_view bytes) override {
        std::lock_guard lock(c_->mu);
        if (!c_->write_error.empty()) return err(c_->write_error);
        c_->written.append(bytes);
        return {};
    }

private:
    std::shared_ptr<FakeChildControl> c_;
};

// Output that ends at once.
class EmptyOutput final : public platform::ChildOutput {
public:
    Result<std::size_t> read_some(char*, std::size_t) override { return std::size_t{0}; }
};

class FakeChild final : public platform::Child {
public:
    explicit FakeChild(std::shared_ptr<FakeChildControl> c) : c_(std::move(c)) {}
    ~FakeChild() override {
        std::lock_guard lock(c_->mu);
        c_->released = true;
    }
    std::unique_ptr<platform::ChildInput> take_stdin() override {
        if (c_->no_stdin) return nullptr;
        return std::make_unique<FakeInput>(c_);
    }
    std::unique_ptr<platform::ChildOutput> take_stdout() override { return std::make_unique<EmptyOutput>(); }
    std::unique_ptr<platform::ChildOutput> take_stderr() override { return std::make_unique<EmptyOutput>(); }
    std::int64_t id() const override { return 77; }
    Result<std::optional<int>> try_wait() override {
        std::lock_guard lock(c_->mu);
        if (++c_->polls == c_->throw_at_poll) throw std::runtime_error("bad state in the exit watch");
        if (!c_->exit) return std::optional<int>();
        if (!*c_->exit) return err(c_->exit->error());
        return std::optional<int>(**c_->exit);
    }
    Result<int> wait() override {
        for (;;) {
            {
                std::lock_guard lock(c_->mu);
                if (c_->exit) return *c_->exit;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    Status kill(int code) override {
        std::lock_guard lock(c_->mu);
        c_->killed = true;
        if (!c_->exit) c_->exit = code;
        return {};
    }

private:
    std::shared_ptr<FakeChildControl> c_;
};

class FakeSpawner final : public platform::ChildSpawner {
public:
    Result<std::unique_ptr<platform::Child>> spawn(std::string_view program, const std::vector<std::string>& args,
                                                   const platform::ChildOptions& options) override {
        std::lock_guard lock(mu);
        spawns.push_back({std::string(program), args, options.extra_env});
        if (!fail.empty()) return err(fail);
        control = std::make_shared<FakeChildControl>();
        control->no_stdin = no_stdin;
        control->write_error = write_error;
        control->throw_at_poll = throw_at_poll;
        return std::unique_ptr<platform::Child>(std::make_unique<FakeChild>(control));
    }
    struct Spawn {
        std::string program;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
    };
    std::mutex mu;
    std::vector<Spawn> spawns;
    std::shared_ptr<FakeChildControl> control;
    std::string fail, write_error;
    bool no_stdin = false;
    int throw_at_poll = 0;
};

std::string reg_line(const std::string& name, const std::string& value) {
    return "\r\nHKEY_CURRENT_USER\\SOFTWARE\\Velmora\r\n    " + name + "    REG_SZ    " + value + "\r\n\r\n";
}

struct FeishuBridgeTest : ::testing::Test {
    TempDir tmp;
    FakeHost fake;
    FakeSpawner spawner;
    RecordingEvents events;
    RecordingTelemetry telemetry;
    Runtime runtime{4};
    std::optional<commands::Context> ctx;
    std::string where_out = "/usr/bin/node\r\n";
    int where_code = 0;
    bool where_runs = true;
    std::optional<std::string> install_id = "6f1c9a52-0000-4000-8000-000000000001";

    void SetUp() override {
        fake.folders.app_data = tmp.path() / "local";
        fake.folders.exe = tmp.path() / "app" / "velmora-tray.exe";
        fake.runner.answer = [this](const Call& c) -> Result<platform::ProcessOutput> {
            if (c.program == "where") {
                if (!where_runs) return err("The system cannot find the file specified. (os error 2)");
                return exited(where_code, where_out, where_code ? "INFO: Could not find files\r\n" : "");
            }
            if (c.program == "reg" && c.args.size() == 4 && c.args[3] == "InstallId" && install_id)
                return exited(0, reg_line("InstallId", *install_id));
            return exited(1, "", "ERROR: not found\r\n");
        };
        fake.env.vars["VELMORA_SIDECAR_DIR"] = (tmp.path() / "sidecar").string();
        write_text(tmp.path() / "sidecar" / "src" / "index.js", "// bridge\n");
        config(R"({"app_id":"cli_1","app_secret":"s3","api_key":"sk-1","claude_path":"C:\\claude.exe"})");
        platform::Host host{fake.runner, fake.folders, fake.env, fake.elevation, fake.credentials,
                            platform::unavailable_secret_store(), spawner};
        ctx.emplace(commands::Context{host, settings_at("http://127.0.0.1:9"), runtime, events, telemetry,
                                      commands::no_shell()});
    }
    void TearDown() override {
        // Whatever still runs ends before the test's objects go.
        if (spawner.control) spawner.control->end(0);
        runtime.wait_idle(std::chrono::seconds(10));
        eventually([&] { return !ctx->feishu.lock()->child_running; });
    }
    void config(const std::string& json) { write_text(tmp.path() / "local" / "Velmora" / "Tray" / "feishu.json", json); }
    std::size_t where_runs_count() {
        std::lock_guard lock(fake.runner.mu);
        return std::count_if(fake.runner.calls.begin(), fake.runner.calls.end(),
                             [](const Call& c) { return c.program == "where"; });
    }
    Kind kind() { return ctx->feishu.lock()->status.kind; }
    std::string detail() { return ctx->feishu.lock()->status.detail; }
    bool running() { return ctx->feishu.lock()->child_running; }
};

TEST_F(FeishuBridgeTest, ChecksComeInOrderBeforeTheRunningCheck) {
    struct Case {
        const char* file;
        const char* error;
    };
    const Case cases[] = {
        {R"({"app_id":"","app_secret":"s","api_key":"k","claude_path":"c"})", "配置不完整：飞书 App ID 和 App Secret 必填"},
        {R"({"app_id":"a","app_secret":"","api_key":"","claude_path":""})", "配置不完整：飞书 App ID 和 App Secret 必填"},
        {R"({"app_id":"a","app_secret":"s","api_key":"","claude_path":""})",
         "未检测到 Velmora API Key（请先用 setup.exe 配置 Claude Desktop）"},
        {R"({"app_id":"a","app_secret":"s","api_key":"k","claude_path":""})", "未检测到 claude.exe（请先装 Claude Desktop）"},
    };
    // A running bridge does not hide a settings error.
    ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
    for (const auto& c : cases) {
        config(c.file);
        EXPECT_EQ(feishu::start_bridge(*ctx).error(), c.error) << c.file;
    }
    EXPECT_EQ(spawner.spawns.size(), 1u);
}

TEST_F(FeishuBridgeTest, StartsWithTheScriptTheInstallIdAndTheStartLine) {
    ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
    ASSERT_EQ(spawner.spawns.size(), 1u);
    const auto& s = spawner.spawns[0];
    EXPECT_EQ(s.program, "/usr/bin/node");
    EXPECT_EQ(s.args, std::vector<std::string>{(tmp.path() / "sidecar" / "src" / "index.js").string()});
    EXPECT_EQ(s.env, (std::vector<std::pair<std::string, std::string>>{{"VELMORA_INSTALL_ID", *install_id}}));
    EXPECT_EQ(kind(), Kind::Starting);
    EXPECT_EQ(spawner.control->written_text(),
              R"({"cmd":"start","app_id":"cli_1","app_secret":"s3","claude_path":"C:\\claude.exe","api_key":"sk-1",)"
              R"("base_url":"http://127.0.0.1:9","plugin_dirs":[]})"
              "\n");
    const auto snapshot = feishu::snapshot_json(*ctx->feishu.lock());
    EXPECT_TRUE(snapshot["started_at_unix"].is_number_unsigned());

    // Starting or Online: refused, and no line is sent.
    EXPECT_EQ(feishu::start_bridge(*ctx).error(), "飞书机器人已在运行");
    ctx->feishu.lock()->status = {Kind::Online, {}};
    EXPECT_EQ(feishu::start_bridge(*ctx).error(), "飞书机器人已在运行");
    EXPECT_EQ(spawner.spawns.size(), 1u);
}

TEST_F(FeishuBridgeTest, WithoutAnInstallIdNoVariableIsAdded) {
    install_id.reset();
    ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
    EXPECT_TRUE(spawner.spawns[0].env.empty());
}

// A child still alive after it reported "stopped" keeps a new start out, so
// that two bridge children never run at once.
// The settings as the page saves them leave claude.exe to be found: with a
// current Claude Desktop it is under %LOCALAPPDATA% only, and the bot starts
// with that path.
TEST_F(FeishuBridgeTest, StartsWithTheClaudeFoundUnderLocalAppData) {
    config(R"({"app_id":"cli_1","app_secret":"s3","api_key":"sk-1","claude_path":""})");
    const fs::path exe = tmp.path() / "localappdata" / "Claude-3p" / "claude-code" / "1.0.0" / "claude.exe";
    write_text(exe, "");
    fake.env.vars["LOCALAPPDATA"] = (tmp.path() / "localappdata").string();
    fake.env.vars["APPDATA"] = (tmp.path() / "roaming").string();  // no Claude Desktop there
    auto started = feishu::start_bridge(*ctx);
    ASSERT_TRUE(started.ok()) << started.error();
    auto line = Json::parse(spawner.control->written_text());
    EXPECT_EQ(line["claude_path"], exe.string());
}

TEST_F(FeishuBridgeTest, AStartWhileTheOldChildLivesIsRefused) {
    ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
    ctx->feishu.lock()->status = {};  // the child's "stopped" line
    EXPECT_EQ(feishu::start_bridge(*ctx).error(), "飞书机器人已在运行");
    spawner.control->end(0);
    ASSERT_TRUE(eventually([&] { return !running(); }));
    ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
    EXPECT_EQ(spawner.spawns.size(), 2u);
}

TEST_F(FeishuBridgeTest, NodeLookupFailures) {
    where_code = 1;
    EXPECT_EQ(feishu::start_bridge(*ctx).error(), "系统 PATH 里找不到 node");
    where_code = 0;
    where_out = "";
    EXPECT_EQ(feishu::start_bridge(*ctx).error(), "where 输出为空");
    where_out = "  \r\n/second/node\r\n";
    EXPECT_EQ(feishu::start_bridge(*ctx).error(), "where 输出为空");
    where_runs = false;
    EXPECT_EQ(feishu::start_bridge(*ctx).error(),
              "where node 失败: The system cannot find the file specified. (os error 2)");
    EXPECT_TRUE(spawner.spawns.empty());
}

TEST_F(FeishuBridgeTest, TheSidecarFolderNeedsNodeFirstThenItsScript) {
    fake.env.vars["VELMORA_SIDECAR_DIR"] = (tmp.path() / "empty").string();
    where_code = 1;
    EXPECT_EQ(feishu::start_bridge(*ctx).error(), "系统 PATH 里找不到 node");  // before the script is looked for
    where_code = 0;
    EXPECT_EQ(feishu::start_bridge(*ctx).error(), "VELMORA_SIDECAR_DIR 指定的目录里没有 src/index.js: " +
                                                     (tmp.path() / "empty" / "src" / "index.js").string());
    // Not valid Unicode: as if unset, and nothing is beside the program.
    fake.env.vars["VELMORA_SIDECAR_DIR"] = "/tmp/\xff";
    EXPECT_EQ(feishu::start_bridge(*ctx).error(), "找不到 sidecar 源码（VELMORA_SIDECAR_DIR 未设、resource_dir 没装）");
    fake.env.vars.erase("VELMORA_SIDECAR_DIR");
    fake.folders.exe = err("no program path");
    EXPECT_EQ(feishu::start_bridge(*ctx).error(), "找不到 sidecar 源码（VELMORA_SIDECAR_DIR 未设、resource_dir 没装）");
}

TEST_F(FeishuBridgeTest, BesideTheProgramTheBundledNodeWins) {
    fake.env.vars.erase("VELMORA_SIDECAR_DIR");
    const fs::path app = tmp.path() / "app";
    write_text(app / "sidecar" / "src" / "index.js", "");
    write_text(app / "node" / "node.exe", "");
    ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
    EXPECT_EQ(where_runs_count(), 0u);
    EXPECT_EQ(spawner.spawns.back().program, (app / "node" / "node.exe").string());
    EXPECT_EQ(spawner.spawns.back().args[0], (app / "sidecar" / "src" / "index.js").string());
    spawner.control->end(0);
    ASSERT_TRUE(eventually([&] { return !running(); }));

    // binaries\sidecar comes first; without binaries\node, where is asked.
    write_text(app / "binaries" / "sidecar" / "src" / "index.js", "");
    ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
    EXPECT_EQ(where_runs_count(), 1u);
    EXPECT_EQ(spawner.spawns.back().program, "/usr/bin/node");
    EXPECT_EQ(spawner.spawns.back().args[0], (app / "binaries" / "sidecar" / "src" / "index.js").string());
    spawner.control->end(0);
    ASSERT_TRUE(eventually([&] { return !running(); }));
    // ... and its failure ends the start, without falling through to sidecar\.
    where_code = 1;
    EXPECT_EQ(feishu::start_bridge(*ctx).error(), "系统 PATH 里找不到 node");
}

TEST_F(FeishuBridgeTest, SpawnAndPipeFailures) {
    spawner.fail = "Permission denied";
    EXPECT_EQ(feishu::start_bridge(*ctx).error(), "spawn node 失败: Permission denied");
    spawner.fail.clear();
    spawner.no_stdin = true;
    EXPECT_EQ(feishu::start_bridge(*ctx).error(), "拿不到 stdin");
    EXPECT_TRUE(spawner.control->was(&FakeChildControl::released));  // the child handle went, ending the child
    EXPECT_EQ(kind(), Kind::Idle);
}

// The start line cannot be written: the command fails with the write's
// text, and the child that cannot be told anything is ended.
TEST_F(FeishuBridgeTest, AFailedStartLineEndsTheChild) {
    spawner.write_error = "Broken pipe";
    EXPECT_EQ(feishu::start_bridge(*ctx).error(), "写 stdin 失败: Broken pipe");
    ASSERT_TRUE(eventually([&] { return !running(); }));
    EXPECT_TRUE(spawner.control->was(&FakeChildControl::killed));
    EXPECT_TRUE(eventually([&] { return spawner.control->was(&FakeChildControl::released); }));
}

TEST_F(FeishuBridgeTest, HowTheExitIsRecorded) {
    struct Case {
        Result<int> exit;
        bool stopping;
        feishu::FeishuStatus status;
        Json event;
    };
    const std::vector<Case> cases = {
        {0, false, {}, {{"event", "stopped"}}},
        {3, false, feishu::FeishuStatus::crashed("子进程退出 code=3"),
         {{"event", "crashed"}, {"message", "子进程退出 code=3"}}},
        {static_cast<int>(0xC0000005u), false, feishu::FeishuStatus::crashed("子进程退出 code=-1073741819"),
         {{"event", "crashed"}, {"message", "子进程退出 code=-1073741819"}}},
        {7, true, {}, {{"event", "stopped"}}},  // any code while stopping
        {err("No child processes"), false, feishu::FeishuStatus::crashed("No child processes"),
         {{"event", "crashed"}, {"message", "No child processes"}}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
        {
            auto s = ctx->feishu.lock();
            s->message_count = 5;
            s->last_message = "kept";
            if (c.stopping) s->status = {Kind::Stopping, {}};
        }
        const std::size_t before = events.payloads(feishu::EVENT_NAME).size();
        spawner.control->end(c.exit);
        ASSERT_TRUE(eventually([&] { return !running(); }));
        auto s = ctx->feishu.lock();
        EXPECT_EQ(s->status, c.status);
        EXPECT_EQ(s->stdin_pipe, nullptr);
        EXPECT_EQ(s->message_count, 5u);  // kept until the next start
        EXPECT_EQ(s->last_message, "kept");
        const auto all = events.payloads(feishu::EVENT_NAME);
        ASSERT_EQ(all.size(), before + 1);
        EXPECT_EQ(all.back(), c.event);
    }
    // A start after a crash begins afresh.
    ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
    auto s = ctx->feishu.lock();
    EXPECT_EQ(s->status.kind, Kind::Starting);
    EXPECT_EQ(s->message_count, 0u);
    EXPECT_FALSE(s->last_message.has_value());
}

TEST_F(FeishuBridgeTest, StopWhenNothingRunsSendsNothing) {
    feishu::bridge_stop(ctx->feishu, events);
    ctx->feishu.lock()->status = feishu::FeishuStatus::crashed("x");
    feishu::bridge_stop(ctx->feishu, events);
    EXPECT_TRUE(events.payloads(feishu::EVENT_NAME).empty());
    EXPECT_EQ(feishu::send_sidecar_line(ctx->feishu, feishu::stop_command()).error(), "sidecar 未启动");
}

TEST_F(FeishuBridgeTest, StopSendsTheLineAndReturnsOnceTheChildHasGone) {
    ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
    std::thread child([&] {
        // The child leaves once it has read the stop line.
        eventually([&] {
            std::lock_guard lock(spawner.control->mu);
            return spawner.control->written.find("{\"cmd\":\"stop\"}\n") != std::string::npos;
        });
        spawner.control->end(0);
    });
    feishu::bridge_stop(ctx->feishu, events);
    child.join();
    EXPECT_FALSE(running());
    EXPECT_FALSE(spawner.control->was(&FakeChildControl::killed));
    EXPECT_EQ(kind(), Kind::Idle);
    const auto all = events.payloads(feishu::EVENT_NAME);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], (Json{{"event", "info"}, {"message", "正在停止..."}}));
    EXPECT_EQ(all[1], (Json{{"event", "stopped"}}));
}

// At the exit, a child that reported "stopped" but lingers (status Idle,
// which bridge_stop leaves alone) is ended whatever the status says, and
// its exit is collected before the exit goes on: its readers and watcher
// end, so the runtime's shutdown does not wait for them.
TEST_F(FeishuBridgeTest, TheExitEndsAChildThatLingersAfterStopped) {
    ASSERT_TRUE(feishu::start_bridge(*ctx).ok());
    ctx->feishu.lock()->status = {};  // the child's "stopped" line
    feishu::bridge_stop_for_exit(ctx->feishu, events);
    EXPECT_TRUE(spawner.control->was(&FakeChildControl::killed));
    EXPECT_FALSE(running());
    EXPECT_EQ(kind(), Kind::Idle);  // an orderly stop, not a crash
    EXPECT_EQ(events.payloads(feishu::EVENT_NAME), (std::vector<Json>{Json{{"event", "stopped"}}}));
    // The stop line was not sent: the status said the bridge had stopped.
    EXPECT_EQ(spawner.control->written_text().find("\"stop\""), std::string::npos);
}

// Nothing running: the exit's stop does nothing, as bridge_stop.
TEST_F(FeishuBridgeTest, TheExitWithoutAChildDoesNothing) {
    feishu::bridge_stop_for_exit(ctx->feishu, events);
    EXPECT_TRUE(events.payloads(feishu::EVENT_NAME).empty());
    EXPECT_TRUE(spawner.spawns.empty());
}

// An exception in a round of the exit watcher (the first, run as a task, or
// one from its timer) goes to the task failure handler like any task's; the
// process and the runtime go on. The run it watched ends with it: Crashed
// with the reason, the child released (which ends it), and a new start works.
TEST_F(FeishuBridgeTest, AnExceptionInTheExitWatcherEndsTheRunAndANewStartWorks) {
    static std::mutex reports_mu;
    static std::vector<std::string> reports;
    set_task_failure_handler([](std::exception_ptr e) {
        std::lock_guard lock(reports_mu);
        reports.push_back(exception_text(e));
    });
    auto reported = [] {
        std::lock_guard lock(reports_mu);
        return reports;
    };
    for (int round : {1, 2}) {
        {
            std::lock_guard lock(reports_mu);
            reports.clear();
        }
        spawner.throw_at_poll = round;
        ASSERT_TRUE(feishu::start_bridge(*ctx).ok()) << round;
        EXPECT_TRUE(eventually([&] { return !reported().empty(); })) << round;
        EXPECT_EQ(reported(), std::vector<std::string>{"bad state in the exit watch"}) << round;
        // The watch has ended: its child was released, which ends it.
        EXPECT_TRUE(eventually([&] { return spawner.control->was(&FakeChildControl::released); })) << round;
        std::atomic<bool> ran{false};
        runtime.spawn([&] { ran = true; });
        EXPECT_TRUE(eventually([&] { return ran.load(); })) << round;
        const std::string crashed = "子进程监视出错，已结束子进程: bad state in the exit watch";
        EXPECT_EQ(kind(), Kind::Crashed) << round;
        EXPECT_EQ(detail(), crashed) << round;
        EXPECT_FALSE(running()) << round;
        EXPECT_FALSE(ctx->feishu.lock()->stdin_pipe) << round;
        const auto sent = events.payloads(feishu::EVENT_NAME);
        ASSERT_FALSE(sent.empty()) << round;
        EXPECT_EQ(sent.back(), (Json{{"event", "crashed"}, {"message", crashed}})) << round;

        // The next start is not refused, and its child is watched as usual.
        spawner.throw_at_poll = 0;
        auto again = feishu::start_bridge(*ctx);
        ASSERT_TRUE(again.ok()) << round << ": " << again.error();
        EXPECT_EQ(kind(), Kind::Starting) << round;
        spawner.control->end(0);
        EXPECT_TRUE(eventually([&] { return kind() == Kind::Idle && !running(); })) << round;
        EXPECT_EQ(reported().size(), 1u) << round;
    }
    set_task_failure_handler(nullptr);
}

TEST_F(FeishuBridgeTest, TheCommandsAreDispatched) {
    commands::Dispatcher dispatcher(*ctx, commands::command_table());
    auto call = [&](const char* name) { return dispatch_and_wait(dispatcher, name); };
    EXPECT_EQ(call("feishu_get_status")->dump(),
              R"({"status":{"kind":"Idle"},"last_message":null,"message_count":0,"started_at_unix":null})");
    EXPECT_EQ(*call("feishu_start"), Json(nullptr));
    EXPECT_EQ((*call("feishu_get_status"))["status"]["kind"], "Starting");
    EXPECT_EQ(call("feishu_start").error(), "飞书机器人已在运行");
    spawner.control->end(0);
    EXPECT_EQ(*call("feishu_stop"), Json(nullptr));
}

}  // namespace
}  // namespace velmora::testing
