/*
 * Brings the account's active key from the web API into Claude Desktop and starts the app.
 * fetch_active_key supplies the key, apply_api_key reports whether the policy value changed, and
 * only a change triggers a restart. The automatic path reports problems to telemetry, whereas the
 * page commands return errors from applying a given key or launching.
 */
#include "account/key_commands.hpp"

#include "account/api_client.hpp"
#include "account/claude_launch.hpp"
#include "account/claude_settings.hpp"
#include "account/session.hpp"

namespace velmora::account {

Result<std::optional<ActiveKey>> fetch_active_key(const platform::Host& host, const Settings& settings) {
    auto token = load_access_token(host);
    if (!token) return err(NOT_LOGGED_IN);
    auto resp = get_record<Resp>(settings, "/apikeys/desktop/active", token);
    if (!resp) return err(resp.error());
    // Both fields must be present: an answer with a key but no prefix counts as having no key,
    // which is not an error.
    if (!resp->api_key || resp->api_key->empty() || !resp->key_prefix) return std::optional<ActiveKey>();
    return std::optional<ActiveKey>(ActiveKey{*resp->api_key, *resp->key_prefix});
}

void auto_apply_key(commands::Context& ctx) {
    auto key = fetch_active_key(ctx.host, ctx.settings);
    if (!key) {
        ctx.telemetry.track("auto_apply_key", "fetch_fail", key.error());
        return;
    }
    // The outer result held no error, but the account has no usable key: nothing is applied or
    // recorded.
    if (!*key) return;
    auto changed = apply_api_key(ctx.host, ctx.settings, ctx.telemetry, (*key)->api_key);
    if (!changed) {
        ctx.telemetry.track("auto_apply_key", "write_fail", changed.error());
    } else if (*changed) {
        ctx.telemetry.track("auto_apply_key", "changed");
        (void)restart_claude_desktop(ctx.host, ctx.telemetry);
    } else {
        ctx.telemetry.track("auto_apply_key", "noop");
    }
}

Result<Json> account_apply_api_key(commands::Context& ctx, const commands::Args& args) {
    auto changed = apply_api_key(ctx.host, ctx.settings, ctx.telemetry, args.text("apiKey"));
    if (!changed) return err(changed.error());
    // The key is already stored, so a failed restart does not turn the answer into an error.
    if (*changed) (void)restart_claude_desktop(ctx.host, ctx.telemetry);
    return Json(*changed);
}

Result<Json> account_open_claude(commands::Context& ctx, const commands::Args&) {
    if (load_access_token(ctx.host)) auto_apply_key(ctx);
    // Runs whatever became of the key, so a failed fetch or write does not keep the app from
    // opening.
    if (auto launched = launch_claude_desktop(ctx.host, ctx.telemetry); !launched) return err(launched.error());
    return Json(nullptr);
}

}  // namespace velmora::account
