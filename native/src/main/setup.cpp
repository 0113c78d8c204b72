#include "main/setup.hpp"

#include "account/claude_settings.hpp"

namespace velmora::shell {

void setup_app(commands::Context& ctx) {
    ctx.telemetry.track("tray_started", "ok");
    // Every write runs even when one fails; the removal does not count.
    const auto baseline = account::write_policy_baseline(ctx.host, ctx.settings);
    ctx.telemetry.track("registry_baseline", baseline.all_writes_ok() ? "ok" : "fail");
}

}  // namespace velmora::shell
