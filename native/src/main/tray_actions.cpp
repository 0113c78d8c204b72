/*
 * Flips the autostart setting by reading it, writing the opposite and reading it again, so both
 * the reporting and the result rest on the state found afterwards.
 */
#include "main/tray_actions.hpp"

#include "common/logging.hpp"
#include "state/system_helpers.hpp"

namespace velmora::shell {

bool toggle_autostart(commands::Context& ctx) {
    const bool was = state::autostart_enabled(ctx.host);
    const Status r = was ? state::disable_autostart(ctx.host) : state::enable_autostart(ctx.host);
    const bool now = state::autostart_enabled(ctx.host);
    if (r) {
        // The event follows the state read back, not the action taken.
        ctx.telemetry.track(now ? "autostart_enable" : "autostart_disable", "ok");
    } else if (now == was) {
        logging::target("velmora_tray")->warn("autostart toggle failed: {}", r.error());
        ctx.telemetry.track("autostart_toggle", "fail", r.error());
        ctx.shell.message_box("切换开机自启失败：" + r.error());
    }
    // An error that still flipped the state, say was false and now true, gets here without a log
    // line, event or message.
    return now;
}

}  // namespace velmora::shell
