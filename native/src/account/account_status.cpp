#include "account/account_status.hpp"

#include "account/api_client.hpp"
#include "account/claude_settings.hpp"
#include "account/key_commands.hpp"
#include "account/session.hpp"

namespace velmora::account {

std::string leading_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t end = max_bytes;
    // Back off continuation bytes (10xxxxxx) so no character is cut in two.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

Result<std::vector<SubscriptionInfo>> fetch_subscriptions(const Settings& settings, std::string_view path,
                                                          const std::optional<std::string>& token) {
    return get_record<std::vector<SubscriptionInfo>>(settings, path, token);
}

std::optional<SubscriptionInfo> displayed_subscription(const std::vector<SubscriptionInfo>& list) {
    for (const auto& s : list)
        if (s.status == "active") return s;
    if (list.empty()) return std::nullopt;
    return list.front();
}

AccountStatus read_account_status(const platform::Host& host, const Settings& settings) {
    AccountStatus status;
    if (!load_access_token(host)) return status;

    // The request reads the token afresh: one that vanished meanwhile is
    // "not logged in" like any other failure, and no request leaves without it.
    auto token = load_access_token(host);
    Result<UserInfo> profile = token ? get_record<UserInfo>(settings, "/users/me", token) : err(NOT_LOGGED_IN);
    if (!profile) {
        // Only the web API's own refusal of the token ends the session. A
        // number in any other failure (a port, milliseconds or a byte count
        // in a transport message, a 5xx body) says nothing about the token.
        const long refused = profile.failure().http_status;
        if (refused == 401 || refused == 403) {
            // The refusal is of the token this request sent: a sign-in that
            // stored another one while the request was under way stays.
            (void)end_session_of(host, *token);
            status.error = SESSION_EXPIRED_TEXT;
            return status;
        }
        status.logged_in = true;
        status.error = profile.error();
        return status;
    }

    status.logged_in = true;
    status.activated = profile->activation_status == "activated";
    status.user = std::move(*profile);
    if (status.activated) {
        if (auto key = fetch_active_key(host, settings); key && *key) {
            status.api_key = (*key)->api_key;
            status.api_key_prefix = (*key)->key_prefix;
        }
        if (auto token = load_access_token(host)) {
            if (auto list = fetch_subscriptions(settings, SUBSCRIPTIONS_PATH, token))
                status.subscription = displayed_subscription(*list);
        }
    }
    if (auto policy = read_policy_api_key(host)) status.registry_key_prefix = leading_bytes(*policy, 11);
    return status;
}

Result<Json> account_status(commands::Context& ctx, const commands::Args&) {
    return json::write(read_account_status(ctx.host, ctx.settings));
}

Result<Json> account_has_used_trial(commands::Context& ctx, const commands::Args&) {
    auto token = load_access_token(ctx.host);
    if (!token) return err(NOT_LOGGED_IN);
    auto list = fetch_subscriptions(ctx.settings, SUBSCRIPTIONS_PATH, token);
    if (!list) return Json(false);
    for (const auto& s : *list)
        if (s.payment_method == "invite_code") return Json(true);
    return Json(false);
}

}  // namespace velmora::account
