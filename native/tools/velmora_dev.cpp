// velmora-dev: the core without a window, for development and end-to-end
// tests. `velmora-dev invoke NAME 'JSON-ARGS'` sends one call through the
// real dispatcher, prints each event broadcast meanwhile as one JSON line and
// finally {"ok":VALUE} or {"err":"TEXT"}.
// `velmora-dev baseline` writes Claude Desktop's policy baseline as the setup
// step does; `velmora-dev apply-key KEY` applies an API key as the account tab
// does (elevating when the policy key refuses). Both print each telemetry
// event as {"telemetry":[type,status,error]} and then their outcome.
// `velmora-dev startup-waits` times the waits of the start-up on its own.
// `velmora-dev serve-page [--port N] [--setup]` hosts the page on loopback
// against the real core (development builds only; see tools/page_host.cpp).
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>

#include "account/claude_settings.hpp"
#include "commands/dispatcher.hpp"
#include "common/json_read.hpp"
#include "common/runtime.hpp"
#include "common/settings.hpp"
#include "feishu/bridge.hpp"
#include "platform/host.hpp"
#include "state/system_helpers.hpp"
#include "telemetry/crash_report.hpp"
#include "telemetry/events.hpp"
#ifdef VELMORA_PAGE_HOST
#include "tools/page_host.hpp"
#endif

namespace {

using namespace velmora;

class PrintingSink final : public commands::EventSink {
public:
    void emit(const std::string& name, const Json& payload) override {
        Json line;
        line["event"] = name;
        line["payload"] = payload;
        print(line);
    }
    void print(const Json& line) {
        std::lock_guard lock(mu_);
        std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
    }

private:
    std::mutex mu_;
};

// Prints each event instead of sending it.
class PrintingTelemetry final : public telemetry::Recorder {
public:
    explicit PrintingTelemetry(PrintingSink& sink) : sink_(sink) {}
    void track(std::string_view type, std::string_view status, std::optional<std::string> error) override {
        Json line;
        line["telemetry"] = Json::array({type, status, error ? Json(*error) : Json(nullptr)});
        sink_.print(line);
    }

private:
    PrintingSink& sink_;
};

int usage() {
    std::cerr << "usage: velmora-dev invoke NAME 'JSON-ARGS'\n"
                 "       velmora-dev baseline\n"
                 "       velmora-dev startup-waits\n"
                 "       velmora-dev apply-key KEY\n"
                 "       velmora-dev panic TEXT | throw TEXT\n"
                 "       velmora-dev serve-page [--port N] [--setup]\n";
    return 2;
}

// serve-page: the page on http://127.0.0.1:PORT/ until SIGTERM.
int serve_page_tool(const std::vector<std::string>& args) {
#ifdef VELMORA_PAGE_HOST
    devtools::PageHostOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--port" && i + 1 < args.size()) {
            const std::string& n = args[++i];
            if (n.empty() || n.size() > 5 || n.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(n) > 65535) {
                std::cerr << "velmora-dev serve-page: --port takes a number from 0 to 65535\n";
                return 2;
            }
            options.port = std::stoi(n);
        } else if (args[i] == "--setup") {
            options.setup = true;
        } else {
            return usage();
        }
    }
    return devtools::serve_page(options);
#else
    (void)args;
    std::cerr << "velmora-dev serve-page: this build has no page host (development builds only)\n";
    return 2;
#endif
}

// The Claude Desktop settings operations outside the command table.
int claude_settings_tool(const std::string& what, const std::vector<std::string>& rest) {
    platform::SystemHost system;
    PrintingSink sink;
    PrintingTelemetry telemetry(sink);
    const Settings settings = effective_settings(system.host().env);
    Json line;
    if (what == "baseline") {
        const auto outcome = account::write_policy_baseline(system.host(), settings);
        line["ok"] = Json{{"writes", outcome.writes}, {"removal", outcome.removal},
                          {"registry_baseline", outcome.all_writes_ok() ? "ok" : "fail"}};
    } else {
        if (rest.size() != 1) return usage();
        auto changed = account::apply_api_key(system.host(), settings, telemetry, rest[0]);
        if (changed) line["ok"] = *changed;
        else line["err"] = changed.error();
    }
    sink.print(line);
    return 0;
}

// The waits the program's start-up makes the event-loop thread sit through
// before its page can load, each timed on its own: the autostart query for
// the tray menu, the two telemetry records of the setup step (switch, install
// id and user id read on the caller's thread) and the policy baseline.
int startup_waits_tool() {
    platform::SystemHost system;
    const auto host = system.host();
    const Settings settings = effective_settings(host.env);
    Runtime runtime(2);
    telemetry::EventRecorder telemetry(host, settings, runtime);
    Json line = Json::object();
    const auto start = std::chrono::steady_clock::now();
    auto timed = [&line](const char* name, auto&& step) {
        const auto t0 = std::chrono::steady_clock::now();
        step();
        line[name] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    timed("autostart_ms", [&] { (void)state::autostart_enabled(host); });
    timed("tray_started_ms", [&] { telemetry.track("tray_started", "ok", std::nullopt); });
    bool all_ok = false;
    timed("baseline_ms", [&] { all_ok = account::write_policy_baseline(host, settings).all_writes_ok(); });
    timed("registry_baseline_ms", [&] { telemetry.track("registry_baseline", all_ok ? "ok" : "fail", std::nullopt); });
    line["total_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::cout << line.dump() << std::endl;
    return 0;
}

// Errors with the crash hook installed: `panic TEXT` breaks an invariant on
// this thread (the process ends); `throw TEXT` lets an exception escape a
// task of the async runtime (that task ends; the runtime runs one more task,
// which prints "runtime goes on", and the process ends normally).
int crash_tool(const std::string& how, const std::string& text) {
    static platform::SystemHost system;
    static const Settings settings = effective_settings(system.host().env);
    telemetry::install_crash_hook(system.host(), settings);
    if (how == "panic") telemetry::panic(text);
    Runtime runtime(1);
    runtime.spawn([text] { throw std::runtime_error(text); });
    runtime.spawn([] { std::cout << "runtime goes on" << std::endl; });
    return runtime.wait_idle(std::chrono::seconds(60)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && (std::string(argv[1]) == "panic" || std::string(argv[1]) == "throw"))
        return crash_tool(argv[1], argv[2]);
    if (argc >= 2 && (std::string(argv[1]) == "baseline" || std::string(argv[1]) == "apply-key"))
        return claude_settings_tool(argv[1], std::vector<std::string>(argv + 2, argv + argc));
    if (argc == 2 && std::string(argv[1]) == "startup-waits") return startup_waits_tool();
    if (argc >= 2 && std::string(argv[1]) == "serve-page")
        return serve_page_tool(std::vector<std::string>(argv + 2, argv + argc));
    if (argc < 3 || std::string(argv[1]) != "invoke") return usage();
    const std::string name = argv[2];
    const std::string arg_text = argc > 3 ? argv[3] : "{}";
    auto args = json::parse_bounded(arg_text);
    if (!args) {
        std::cerr << "velmora-dev: the arguments are not JSON: " << args.error() << "\n";
        return 2;
    }

    platform::SystemHost system;
    PrintingSink sink;
    Runtime runtime;
    const Settings settings = effective_settings(system.host().env);
    telemetry::EventRecorder telemetry(system.host(), settings, runtime);
    commands::Context ctx{system.host(), settings, runtime, sink, telemetry, commands::no_shell()};
    commands::Dispatcher dispatcher(ctx, commands::command_table());

    std::promise<Result<Json>> answer;
    auto done = answer.get_future();
    // This thread plays the event loop: sync bodies run inside dispatch().
    dispatcher.dispatch(name, *args, [&answer](Result<Json> r) { answer.set_value(std::move(r)); });
    Result<Json> result = done.get();
    // A bot bridge the call started ends with this process, as at the
    // program's exit request; other background work (telemetry posts, say)
    // lands before the process ends: the callers read it right after. Each
    // such task ends by its own time-outs; the limit here is only a
    // backstop, far beyond what a busy machine needs.
    feishu::bridge_stop_for_exit(ctx.feishu, sink);
    runtime.wait_idle(std::chrono::seconds(60));

    Json line;
    if (result) line["ok"] = *result;
    else line["err"] = result.error();
    sink.print(line);
    return 0;
}
