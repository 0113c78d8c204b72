// The commands the page can call. A subsystem adds a command by adding its
// entry here; the body lives with the subsystem.
#include "account/session_commands.hpp"
#include "commands/dispatcher.hpp"
#include "state/system_helpers.hpp"

namespace velmora::commands {

namespace {

Result<Json> telemetry_get_enabled(Context& ctx, const Args&) { return Json(state::is_telemetry_enabled(ctx.host)); }

Result<Json> telemetry_set_enabled(Context& ctx, const Args& args) {
    state::set_telemetry_enabled(ctx.host, args.boolean("enabled"));
    return Json(nullptr);
}

}  // namespace

std::span<const CommandSpec> command_table() {
    static const std::vector<CommandSpec> table = {
        {"telemetry_get_enabled", Kind::Sync, {}, telemetry_get_enabled},
        {"telemetry_set_enabled", Kind::Sync, {{"enabled", ArgType::Bool}}, telemetry_set_enabled},
        {"account_logout", Kind::Sync, {}, account::account_logout},
    };
    return table;
}

}  // namespace velmora::commands
