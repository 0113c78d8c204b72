// velmora-dev: the core without a window, for development and end-to-end
// tests. `velmora-dev invoke NAME 'JSON-ARGS'` sends one call through the
// real dispatcher, prints each event broadcast meanwhile as one JSON line and
// finally {"ok":VALUE} or {"err":"TEXT"}.
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>

#include "commands/dispatcher.hpp"
#include "common/json_read.hpp"
#include "common/runtime.hpp"
#include "common/settings.hpp"
#include "platform/host.hpp"
#include "telemetry/events.hpp"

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

int usage() {
    std::cerr << "usage: velmora-dev invoke NAME 'JSON-ARGS'\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "invoke") return usage();
    const std::string name = argv[2];
    const std::string arg_text = argc > 3 ? argv[3] : "{}";
    auto args = json::parse(arg_text);
    if (!args) {
        std::cerr << "velmora-dev: the arguments are not JSON: " << args.error() << "\n";
        return 2;
    }

    platform::SystemHost system;
    PrintingSink sink;
    Runtime runtime;
    const Settings settings = effective_settings(system.host().env);
    telemetry::EventRecorder telemetry(system.host(), settings, runtime);
    commands::Context ctx{system.host(), settings, runtime, sink, telemetry};
    commands::Dispatcher dispatcher(ctx, commands::command_table());

    std::promise<Result<Json>> answer;
    auto done = answer.get_future();
    // This thread plays the event loop: sync bodies run inside dispatch().
    dispatcher.dispatch(name, *args, [&answer](Result<Json> r) { answer.set_value(std::move(r)); });
    Result<Json> result = done.get();
    // Background work the call started (telemetry posts, say) gets its chance to land.
    runtime.wait_idle(std::chrono::seconds(10));

    Json line;
    if (result) line["ok"] = *result;
    else line["err"] = result.error();
    sink.print(line);
    return 0;
}
