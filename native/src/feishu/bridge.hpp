// The bot bridge child: finding the script and Node.js, starting the child
// with piped streams, the two readers of its output, the exit watcher, the
// stop with its grace period, and the three page commands.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "commands/dispatcher.hpp"
#include "common/result.hpp"
#include "feishu/manager.hpp"
#include "platform/host.hpp"

namespace velmora::feishu {

// The exit watcher's poll, and bridge_stop's poll, grace and kill rounds.
inline constexpr std::chrono::milliseconds EXIT_POLL{150};
inline constexpr std::chrono::milliseconds STOP_POLL{100};
inline constexpr int STOP_GRACE_POLLS = 30;
inline constexpr int STOP_KILL_POLLS = 20;
// How long a command waits for its line to reach a child that does not read
// its input (the pipe is full).
inline constexpr std::chrono::milliseconds LINE_WRITE_WAIT{5000};

// `where node`'s first line, or the failure's text.
Result<std::string> find_node_on_path(const platform::Host& host);

struct BridgeProgram {
    std::string node;
    std::filesystem::path script;
};

// Where the script and Node.js are: VELMORA_SIDECAR_DIR, then
// binaries\sidecar and then sidecar beside the program file.
Result<BridgeProgram> locate_bridge(const platform::Host& host);

// One command line on the child's standard input, waiting at most `wait`
// for the write; the state's lock is not held while writing, so a child
// that stops reading holds neither the caller nor anyone else.
Status send_sidecar_line(const FeishuManager& mgr, const Json& command,
                         std::chrono::milliseconds wait = LINE_WRITE_WAIT);

// Starts the bridge (the command's whole algorithm); nothing or the error text.
Status start_bridge(commands::Context& ctx);

// Stops a running child: the stop line, up to three seconds for it to end,
// then a kill request and up to two more seconds. Never fails; blocks.
void bridge_stop(const FeishuManager& mgr, commands::EventSink& events);

// How long the exit's stop waits: for the child to obey the stop line, and
// for its end to be recorded once it is ended. By default bridge_stop's
// three and two seconds.
struct ExitStopTimes {
    std::chrono::milliseconds grace{STOP_POLL * STOP_GRACE_POLLS};
    std::chrono::milliseconds kill_wait{STOP_POLL * STOP_KILL_POLLS};
};

// The exit's stop: bridge_stop (with these times), then a child still alive
// whatever the status says (one that reported "stopped" and lingers, or one
// that outlived the stop) is ended at once, and its exit is awaited for at
// most `kill_wait`. Never fails; blocks.
void bridge_stop_for_exit(const FeishuManager& mgr, commands::EventSink& events, ExitStopTimes times = {});

// Page commands (async).
Result<Json> feishu_start(commands::Context& ctx, const commands::Args& args);
Result<Json> feishu_stop(commands::Context& ctx, const commands::Args& args);
Result<Json> feishu_get_status(commands::Context& ctx, const commands::Args& args);

}  // namespace velmora::feishu
