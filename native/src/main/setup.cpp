#include "main/setup.hpp"

#include "account/claude_settings.hpp"
#include "account/key_commands.hpp"
#include "account/session.hpp"
#include "feishu/sidecar_sync.hpp"
#include "updater/update_check.hpp"
#include "common/logging.hpp"
#include "manifest/refresh.hpp"

namespace velmora::shell {

void setup_app(commands::Context& ctx) {
    ctx.telemetry.track("tray_started", "ok");
    // Every write runs even when one fails; the removal does not count.
    const auto baseline = account::write_policy_baseline(ctx.host, ctx.settings);
    ctx.telemetry.track("registry_baseline", baseline.all_writes_ok() ? "ok" : "fail");
    // Background tasks, started in order and not awaited.
    ctx.runtime.spawn([&ctx] { startup_apply_key_task(ctx); });
    // Second: the bot bridge's script refresh.
    ctx.runtime.spawn([&ctx] { feishu::sync_sidecar(ctx); });
    // Third: the update check loop (first check after 5 s, then hourly).
    updater::update_check_loop(ctx);
    // Fourth: the first catalogue fetch.
    ctx.runtime.spawn([&ctx] { initial_manifest_fetch(ctx); });
}

void startup_apply_key_task(commands::Context& ctx) {
    if (account::load_access_token(ctx.host)) account::auto_apply_key(ctx);
}

void initial_manifest_fetch(commands::Context& ctx) {
    auto refreshed = manifest::refresh_plugin_catalogue(ctx);
    if (refreshed) return;
    logging::target("velmora_tray")->warn("Initial manifest fetch failed: {}", refreshed.error());
    ctx.telemetry.track("manifest_refresh", "fail", refreshed.error());
}

}  // namespace velmora::shell
