#include "account/key_commands.hpp"

#include "account/claude_launch.hpp"
#include "account/claude_settings.hpp"

namespace velmora::account {

Result<Json> account_apply_api_key(commands::Context& ctx, const commands::Args& args) {
    auto changed = apply_api_key(ctx.host, ctx.settings, ctx.telemetry, args.text("apiKey"));
    if (!changed) return err(changed.error());
    if (*changed) (void)restart_claude_desktop(ctx.host, ctx.telemetry);
    return Json(*changed);
}

}  // namespace velmora::account
