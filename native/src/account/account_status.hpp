// The account tab's one question, answered as one record: who is signed in,
// whether the account is activated, which key it uses, which key Claude
// Desktop holds and which plan the account has. Also whether the account has
// had its free trial.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_records.hpp"
#include "account/records.hpp"
#include "commands/dispatcher.hpp"
#include "common/record.hpp"

namespace velmora::account {

inline constexpr const char* SUBSCRIPTIONS_PATH = "/subscriptions/me?include_expired=true";
inline constexpr const char* SESSION_EXPIRED_TEXT = "登录已过期";

// The result of account_status.
struct AccountStatus {
    bool logged_in = false;
    std::optional<UserInfo> user;
    bool activated = false;
    OptText api_key;
    OptText api_key_prefix;
    OptText registry_key_prefix;
    std::optional<SubscriptionInfo> subscription;
    OptText error;
};

// At most `max_bytes` leading bytes of the text, cut back to the last whole
// UTF-8 character.
std::string leading_bytes(std::string_view text, std::size_t max_bytes);

// GET the path with the client header and, when given, the bearer token;
// the answer as a list of subscriptions.
Result<std::vector<SubscriptionInfo>> fetch_subscriptions(const Settings& settings, std::string_view path,
                                                          const std::optional<std::string>& token);

// The subscription to show: the first active one, else the first one.
std::optional<SubscriptionInfo> displayed_subscription(const std::vector<SubscriptionInfo>& list);

// Never fails: every outcome is a shape of AccountStatus. A profile request
// refused with 401 or 403 ends the stored session.
AccountStatus read_account_status(const platform::Host& host, const Settings& settings);

Result<Json> account_status(commands::Context& ctx, const commands::Args& args);
Result<Json> account_has_used_trial(commands::Context& ctx, const commands::Args& args);

}  // namespace velmora::account

template <>
struct velmora::json::Record<velmora::account::AccountStatus> {
    using T = velmora::account::AccountStatus;
    static constexpr const char* name = "AccountStatus";
    static constexpr auto fields = std::tuple{
        json::required("logged_in", &T::logged_in),
        json::optional("user", &T::user),
        json::required("activated", &T::activated),
        json::optional("api_key", &T::api_key),
        json::optional("api_key_prefix", &T::api_key_prefix),
        json::optional("registry_key_prefix", &T::registry_key_prefix),
        json::optional("subscription", &T::subscription),
        json::optional("error", &T::error),
    };
};
