#include "feishu/bridge.hpp"

#include <boost/asio/steady_timer.hpp>

#include <array>
#include <system_error>
#include <thread>

#include "common/logging.hpp"
#include "common/runtime.hpp"
#include "common/text.hpp"
#include "feishu/config.hpp"
#include "feishu/protocol.hpp"
#include "platform/folders.hpp"
#include "state/system_helpers.hpp"

namespace velmora::feishu {

namespace fs = std::filesystem;

namespace {

auto log() { return logging::target("velmora_tray::feishu"); }

fs::path utf8_path(std::string_view text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::uint64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

Json info_event(const char* message) { return Json{{"event", "info"}, {"message", message}}; }

bool running_status(const FeishuStatus& s) {
    return s.kind == FeishuStatus::Kind::Starting || s.kind == FeishuStatus::Kind::Online;
}

// Reads one output stream of the child to its end, line by line, and hands
// each usable line on. A line that cannot be used (blank, not UTF-8) is
// skipped and reading goes on, so a talkative child never blocks on a full
// pipe.
// A line is kept up to MAX_LINE_BYTES; a longer one is handed on cut and
// its rest dropped as it arrives, so one endless line costs no memory.
template <class OnLine>
void pump(platform::ChildOutput& out, OnLine on_line) {
    LineSplitter splitter;
    std::array<char, READ_BUFFER> buffer;
    for (;;) {
        auto n = out.read_some(buffer.data(), buffer.size());
        if (!n || *n == 0) break;  // end of the stream or a read error: the task ends quietly
        for (auto& line : splitter.feed(std::string_view(buffer.data(), *n))) on_line(line);
    }
    if (auto last = splitter.finish()) on_line(*last);
}

void pump_sidecar_stdout(platform::ChildOutput& out, const FeishuManager& mgr, commands::EventSink& events,
                         std::uint64_t generation) {
    pump(out, [&](const OutputLine& line) {
        auto payload = stdout_payload(line.text, line.cut);
        if (!payload) return;
        bool forward = true;
        {
            auto state = mgr.lock();
            forward = apply_event(*state, *payload, generation);
        }
        if (forward) events.emit(EVENT_NAME, *payload);
    });
}

void pump_sidecar_stderr(platform::ChildOutput& err_out, commands::EventSink& events) {
    pump(err_out, [&](const OutputLine& line) {
        if (auto payload = stderr_payload(line.text)) events.emit(EVENT_NAME, *payload);
    });
}

// Owns the child: polls for its exit every 150 ms (or ends it once a kill is
// requested), then records the exit. Releasing it ends a child still running.
// The state keeps a weak reference, through which the exit ends the child.
// Each round runs through the runtime's guarded path: the first as a task,
// the others from the timer; an exception ends the watch and is reported,
// and the run it watched ends with it (see abandon()).
class ExitWatcher : public std::enable_shared_from_this<ExitWatcher> {
public:
    ExitWatcher(std::shared_ptr<platform::Child> child, FeishuManager mgr, commands::EventSink& events,
                std::uint64_t generation, boost::asio::thread_pool& pool)
        : child_(std::move(child)), mgr_(std::move(mgr)), events_(events), generation_(generation), timer_(pool) {}

    void poll() {
        try {
            round();
        } catch (...) {
            abandon(exception_text(std::current_exception()));
            throw;
        }
    }

private:
    void round() {
        bool kill = false;
        {
            auto state = mgr_.lock();
            kill = state->kill_requested && state->generation == generation_;
        }
        if (kill) {
            (void)child_->kill(1);
            return finish();
        }
        auto exited = child_->try_wait();
        if (exited && !*exited) {
            timer_.expires_after(EXIT_POLL);
            timer_.async_wait([self = shared_from_this()](const boost::system::error_code&) {
                run_guarded([&] { self->poll(); });
            });
            return;
        }
        finish();  // exited, or the question failed
    }

    // Nobody is left to record this child's exit: the run ends here, so that
    // the bridge does not count as running for ever and a new start works.
    // Releasing the child ends it.
    void abandon(const std::string& why) noexcept {
        try {
            const std::string detail = "子进程监视出错，已结束子进程: " + why;
            auto state = mgr_.lock();
            if (state->generation == generation_ && state->child_running) {
                state->stdin_pipe.reset();
                state->child_running = false;
                state->status = FeishuStatus::crashed(detail);
                events_.emit(EVENT_NAME, Json{{"event", "crashed"}, {"message", detail}});
            }
        } catch (...) {
        }
        child_.reset();
    }

    void finish() {
        auto code = child_->wait();
        auto state = mgr_.lock();
        if (state->generation != generation_) return;
        state->stdin_pipe.reset();
        state->child_running = false;
        if (!code) {
            state->status = FeishuStatus::crashed(code.error());
            events_.emit(EVENT_NAME, Json{{"event", "crashed"}, {"message", code.error()}});
        } else if (state->status.kind == FeishuStatus::Kind::Stopping || *code == 0) {
            state->status = {};
            events_.emit(EVENT_NAME, Json{{"event", "stopped"}});
        } else {
            const std::string detail = "子进程退出 code=" + std::to_string(static_cast<std::int32_t>(*code));
            state->status = FeishuStatus::crashed(detail);
            events_.emit(EVENT_NAME, Json{{"event", "crashed"}, {"message", detail}});
        }
    }

    std::shared_ptr<platform::Child> child_;
    FeishuManager mgr_;
    commands::EventSink& events_;
    std::uint64_t generation_;
    boost::asio::steady_timer timer_;
};

// The place of the script, and the bundled node.exe beside the program when
// it is there.
Result<BridgeProgram> beside_program(const platform::Host& host, const fs::path& script, const fs::path& bundled) {
    if (entry_exists(bundled)) return BridgeProgram{platform::path_text(bundled), script};
    auto node = find_node_on_path(host);
    if (!node) return err(node.error());
    return BridgeProgram{*node, script};
}

}  // namespace

Result<std::string> find_node_on_path(const platform::Host& host) {
    auto run = host.runner.run("where", {"node"});
    if (!run) return err("where node 失败: " + run.error());
    if (run->exit_code != 0) return err("系统 PATH 里找不到 node");
    const std::string out = decode_utf8_lossy(run->out);
    const std::string first(trim(std::string_view(out).substr(0, out.find('\n'))));
    // No line, or only a blank one, names no program.
    if (first.empty()) return err("where 输出为空");
    return first;
}

Result<BridgeProgram> locate_bridge(const platform::Host& host) {
    if (auto dir = host.env.get("VELMORA_SIDECAR_DIR"); dir && is_valid_utf8(*dir)) {
        auto node = find_node_on_path(host);
        if (!node) return err(node.error());
        const fs::path script = utf8_path(*dir) / "src" / "index.js";
        if (!entry_exists(script))
            return err("VELMORA_SIDECAR_DIR 指定的目录里没有 src/index.js: " + platform::path_text(script));
        return BridgeProgram{*node, script};
    }
    if (auto exe = host.folders.current_exe()) {
        const fs::path resources = exe->parent_path();
        if (const fs::path script = resources / "binaries" / "sidecar" / "src" / "index.js"; entry_exists(script))
            return beside_program(host, script, resources / "binaries" / "node" / "node.exe");
        if (const fs::path script = resources / "sidecar" / "src" / "index.js"; entry_exists(script))
            return beside_program(host, script, resources / "node" / "node.exe");
    }
    return err("找不到 sidecar 源码（VELMORA_SIDECAR_DIR 未设、resource_dir 没装）");
}

Status send_sidecar_line(const FeishuManager& mgr, const Json& command, std::chrono::milliseconds wait) {
    std::shared_ptr<LineWriter> writer;
    {
        auto state = mgr.lock();
        writer = state->stdin_pipe;
    }
    if (!writer) return err("sidecar 未启动");
    // The writer's queue keeps lines whole and in order; the lock is free
    // while the line goes out.
    if (auto w = writer->write(command_line(command), wait); !w) return err("写 stdin 失败: " + w.error());
    return {};
}

Status start_bridge(commands::Context& ctx) {
    const FeishuConfig config = load_feishu_config(ctx.host);
    if (config.app_id.empty() || config.app_secret.empty()) return err("配置不完整：飞书 App ID 和 App Secret 必填");
    if (config.api_key.empty()) return err("未检测到 Velmora API Key（请先用 setup.exe 配置 Claude Desktop）");
    if (config.claude_path.empty()) return err("未检测到 claude.exe（请先装 Claude Desktop）");

    const FeishuManager& mgr = ctx.feishu;
    // A child that is still alive (Stopping, or it reported "stopped" but has
    // not exited yet) counts as running too: one bridge child at a time.
    auto already_running = [](const FeishuState& s) { return running_status(s.status) || s.child_running; };
    {
        auto state = mgr.lock();
        if (already_running(*state)) return err("飞书机器人已在运行");
    }

    auto program = locate_bridge(ctx.host);
    if (!program) return err(program.error());
    const std::string script = platform::path_text(program->script);
    log()->info("Spawning sidecar: {} {}", program->node, script);

    platform::ChildOptions options;
    if (auto id = state::read_install_id(ctx.host)) options.extra_env.emplace_back("VELMORA_INSTALL_ID", *id);
    auto child = ctx.host.children.spawn(program->node, {script}, options);
    if (!child) return err("spawn node 失败: " + child.error());

    auto in = (*child)->take_stdin();
    if (!in) return err("拿不到 stdin");
    auto out = (*child)->take_stdout();
    if (!out) return err("拿不到 stdout");
    auto err_out = (*child)->take_stderr();
    if (!err_out) return err("拿不到 stderr");
    std::shared_ptr<platform::Child> owned(std::move(*child));
    auto writer = std::make_shared<LineWriter>(std::move(in));

    std::uint64_t generation = 0;
    {
        auto state = mgr.lock();
        // Two starts may have passed the check above together; the later one
        // releases (ends) its child here.
        if (already_running(*state)) return err("飞书机器人已在运行");
        generation = ++state->generation;
        state->status = {FeishuStatus::Kind::Starting, {}};
        state->started_at_unix = unix_now();
        state->message_count = 0;
        state->last_message.reset();
        state->stdin_pipe = std::move(writer);
        state->kill_requested = false;
        state->child_running = true;
        state->child = owned;
    }

    commands::EventSink& events = ctx.events;
    // The tasks of the runtime are copyable functions: the pipes travel in shared owners.
    std::shared_ptr<platform::ChildOutput> out_pipe(std::move(out)), err_pipe(std::move(err_out));
    ctx.runtime.spawn([out_pipe, mgr, &events, generation] { pump_sidecar_stdout(*out_pipe, mgr, events, generation); });
    ctx.runtime.spawn([err_pipe, &events] { pump_sidecar_stderr(*err_pipe, events); });
    auto watcher = std::make_shared<ExitWatcher>(std::move(owned), mgr, events, generation, ctx.runtime.pool());
    ctx.runtime.spawn([watcher] { watcher->poll(); });

    if (auto sent = send_sidecar_line(mgr, start_command(config, ctx.settings.gateway_base_url)); !sent) {
        // The child cannot be told what to do: the watcher ends it.
        auto state = mgr.lock();
        if (state->generation == generation) state->kill_requested = true;
        return err(sent.error());
    }
    return {};
}

namespace {

int polls_within(std::chrono::milliseconds span) {
    return static_cast<int>((span + STOP_POLL - std::chrono::milliseconds(1)) / STOP_POLL);
}

// bridge_stop's steps with the number of polls of each round.
void stop_in_rounds(const FeishuManager& mgr, commands::EventSink& events, int grace_polls, int kill_polls) {
    {
        auto state = mgr.lock();
        const auto kind = state->status.kind;
        if (kind == FeishuStatus::Kind::Idle || kind == FeishuStatus::Kind::Crashed) return;
        state->status = {FeishuStatus::Kind::Stopping, {}};
    }
    events.emit(EVENT_NAME, info_event("正在停止..."));
    // Handed to the writer without waiting for it: a child that does not
    // read gets no longer than the grace period below, as one that does not
    // obey.
    (void)send_sidecar_line(mgr, stop_command(), std::chrono::milliseconds(0));
    auto exited_within = [&](int polls) {
        for (int i = 0; i < polls; ++i) {
            std::this_thread::sleep_for(STOP_POLL);
            if (!mgr.lock()->child_running) return true;
        }
        return false;
    };
    if (exited_within(grace_polls)) return;
    mgr.lock()->kill_requested = true;
    exited_within(kill_polls);
}

}  // namespace

void bridge_stop(const FeishuManager& mgr, commands::EventSink& events) {
    stop_in_rounds(mgr, events, STOP_GRACE_POLLS, STOP_KILL_POLLS);
}

void bridge_stop_for_exit(const FeishuManager& mgr, commands::EventSink& events, ExitStopTimes times) {
    const int kill_polls = polls_within(times.kill_wait);
    stop_in_rounds(mgr, events, polls_within(times.grace), kill_polls);
    std::shared_ptr<platform::Child> child;
    {
        auto state = mgr.lock();
        if (!state->child_running) return;
        // Still alive whatever the status says: it reported "stopped" and
        // lingers, or it outlived the stop. Its exit counts as an orderly
        // stop, as after the stop's kill request.
        state->status = {FeishuStatus::Kind::Stopping, {}};
        state->kill_requested = true;
        child = state->child.lock();
    }
    // Ended here and now rather than by the exit watcher alone, whose next
    // round may never come once the runtime ends. Nothing a writer to the
    // child does holds this: writes go on without the state's lock.
    if (child) (void)child->kill(1);
    for (int i = 0; i < kill_polls && mgr.lock()->child_running; ++i) std::this_thread::sleep_for(STOP_POLL);
}

Result<Json> feishu_start(commands::Context& ctx, const commands::Args&) {
    if (auto s = start_bridge(ctx); !s) return err(s.error());
    return Json(nullptr);
}

Result<Json> feishu_stop(commands::Context& ctx, const commands::Args&) {
    bridge_stop(ctx.feishu, ctx.events);
    return Json(nullptr);
}

Result<Json> feishu_get_status(commands::Context& ctx, const commands::Args&) {
    auto state = ctx.feishu.lock();
    return snapshot_json(*state);
}

}  // namespace velmora::feishu
