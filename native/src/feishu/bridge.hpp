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

// `where node`'s first line, or the failure's text.
Result<std::string> find_node_on_path(const platform::Host& host);

struct BridgeProgram {
    std::string node;
    std::filesystem::path script;
};

// Where the script and Node.js are: VELMORA_SIDECAR_DIR, then
// binaries\sidecar and then sidecar beside the program file.
Result<BridgeProgram> locate_bridge(const platform::Host& host);

// One command line on the child's standard input, under the state's lock.
Status send_sidecar_line(const FeishuManager& mgr, const Json& command);

// Starts the bridge (the command's whole algorithm); nothing or the error text.
Status start_bridge(commands::Context& ctx);

// Stops a running child: the stop line, up to three seconds for it to end,
// then a kill request and up to two more seconds. Never fails; blocks.
void bridge_stop(const FeishuManager& mgr, commands::EventSink& events);

// The exit's stop: bridge_stop, then a child still alive whatever the
// status says (one that reported "stopped" and lingers, or one that outlived
// the stop) is ended at once, and its exit is awaited for at most the kill
// round's two seconds. Never fails; blocks.
void bridge_stop_for_exit(const FeishuManager& mgr, commands::EventSink& events);

// Page commands (async).
Result<Json> feishu_start(commands::Context& ctx, const commands::Args& args);
Result<Json> feishu_stop(commands::Context& ctx, const commands::Args& args);
Result<Json> feishu_get_status(commands::Context& ctx, const commands::Args& args);

}  // namespace velmora::feishu
