/*
 * Two page commands for the account's API keys. Both need a stored access token and stop with
 * NOT_LOGGED_IN before any request when there is none. Listing parses the answer into records and
 * writes those back as JSON. Switching carries the regenerated key from the server's answer into
 * the local settings, then restarts the app, and only the shortened form goes back to the page.
 */
#include "account/api_keys.hpp"

#include "account/account_records.hpp"
#include "account/account_status.hpp"
#include "account/api_client.hpp"
#include "account/claude_launch.hpp"
#include "account/claude_settings.hpp"
#include "account/session.hpp"

namespace velmora::account {

std::string shortened_key(std::string_view key) {
    if (key.size() <= 11) return std::string(key);
    return leading_bytes(key, 11) + "...";
}

Result<Json> account_switch_to_my_key(commands::Context& ctx, const commands::Args&) {
    auto token = load_access_token(ctx.host);
    if (!token) return err(NOT_LOGGED_IN);
    const Json empty = Json::object();  // sent as the two characters {}
    auto text = api_exchange(ctx.settings, "POST", "/apikeys/regenerate", &empty, token);
    if (!text) return err(text.error());
    auto answer = json::read_text<RegenerateApiKeyResponse>(*text);
    if (!answer) return err(json_failure(answer.error()));
    // The server has already answered the regenerate request here, so a failed local write does
    // not undo it; running the command again requests yet another key.
    if (auto written = write_policy_api_key(ctx.host, ctx.settings, ctx.telemetry, answer->api_key); !written)
        return err(written.error());
    (void)restart_claude_desktop(ctx.host, ctx.telemetry);
    return Json(shortened_key(answer->api_key));
}

Result<Json> account_apikeys(commands::Context& ctx, const commands::Args&) {
    auto token = load_access_token(ctx.host);
    if (!token) return err(NOT_LOGGED_IN);
    auto keys = get_record<std::vector<ApiKeyInfo>>(ctx.settings, "/apikeys", token);
    if (!keys) return err(keys.error());
    return json::write(*keys);
}

}  // namespace velmora::account
