// The records of the account tab's web API answers: subscriptions, API keys,
// plans, payment orders and their status, usage and payment history. Each is
// read strictly (see common/record.hpp) and handed to the page with every
// declared field in declared order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"

namespace velmora::account {

using OptText = std::optional<std::string>;

// One subscription of the account.
struct SubscriptionInfo {
    // No field is required, so readers must cope with each one empty. An empty optional compares
    // unequal to "active" or "invite_code", so a subscription lacking those fields is simply not
    // matched in account_status.cpp.
    OptText id;
    OptText plan_id;
    OptText plan_name;
    OptText start_date;
    OptText end_date;
    OptText status;          // "active" marks the running one
    OptText payment_method;  // "invite_code" marks a free trial
};

// One API key of the account.
struct ApiKeyInfo {
    // The one field that must be present; the key itself may be missing from an entry, so check
    // key_value before using it.
    std::string id;
    OptText key_prefix;
    OptText key_value;
    OptText name;
    OptText status;
    OptText expires_at;
};

// The answer of /apikeys/regenerate; only the new key is used.
struct RegenerateApiKeyResponse {
    std::string api_key;
    Json key_info;  // any value, null included, but present
    OptText message;
};

// One plan as the web API sends it.
struct PlanInfo {
    std::string id;
    std::string name;
    OptText description;
    std::optional<Json> price_usd;  // kept as received: number or text
    // Optional rather than defaulted to 0, so a plan that states no duration stays distinct from
    // one that states 0 days. max_requests_per_day follows the same rule.
    std::optional<std::int64_t> duration_days;
    OptText tier;
    // Both flags are declared as defaulted in the Record below, so a plan sent without them reads
    // as neither visible nor active instead of failing.
    bool is_visible = false;
    bool is_active = false;
    std::optional<std::int64_t> max_requests_per_day;
};

// A created payment order. The web API may name the first two fields
// `order_no` and `qr_code_url`; the page always gets the first names.
struct PaymentOrder {
    std::string order_id;
    OptText qr_code;
    OptText status;
    // Held as raw JSON like price_usd above, so a number and a text both survive as sent; code
    // that wants to calculate with it must check the type first.
    std::optional<Json> amount;
    OptText currency;
    std::optional<Json> original_amount_usd;
};

// Only status has to be present. An empty paid_at or subscription_id means the answer gave no
// value, which is not a read failure.
struct PaymentStatus {
    std::string status;
    OptText paid_at;
    OptText subscription_id;
};

// The counters are unsigned 64-bit, so a negative count has no representation here. The request
// count must be sent, while the token counts fall back to 0.
struct DailyUsage {
    std::string date;
    std::uint64_t requests = 0;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
};

// The days come as a list under the key "daily_usage" of an object, not as a bare array, hence a
// record around the vector.
struct DailyUsageWrapper {
    std::vector<DailyUsage> daily_usage;
};

// Absent token counts become 0, but an absent status_code or response_time_ms stays empty, so that
// "not given" is not mistaken for a measured 0.
struct UsageLogItem {
    std::string id;
    OptText model;
    OptText endpoint;
    std::optional<std::int32_t> status_code;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t cache_creation_tokens = 0;
    std::uint64_t cache_read_tokens = 0;
    std::optional<std::uint64_t> response_time_ms;
    std::string created_at;
};

struct UsageLogsWrapper {
    std::vector<UsageLogItem> logs;
};

// Here order_no is the field's own name and reaches the page as such; the renaming to order_id
// applies to PaymentOrder alone.
struct PaymentHistoryItem {
    OptText order_no;
    OptText plan_name;
    OptText payment_method;
    Json amount;  // must be present; null allowed
    OptText currency;
    std::string status;
    // Unlike amount, this may be left out altogether; when given it keeps its JSON type.
    std::optional<Json> original_amount;
    OptText order_type;
    std::string created_at;
    OptText paid_at;
};

struct PaymentHistoryWrapper {
    std::vector<PaymentHistoryItem> orders;
};

// PaymentOrder is read with its second key names: an object that holds a
// field under both names fails as a duplicate field.
bool read_value(const Json& v, PaymentOrder& out, json::ReadFailure& f);

}  // namespace velmora::account

// The Record specializations stand outside velmora::account because C++ allows them only in a
// namespace that encloses velmora::json. The order of entries in fields is the order the page
// receives, so moving a line changes the output.
template <>
struct velmora::json::Record<velmora::account::SubscriptionInfo> {
    using T = velmora::account::SubscriptionInfo;
    static constexpr const char* name = "SubscriptionInfo";
    static constexpr auto fields = std::tuple{
        json::optional("id", &T::id),
        json::optional("plan_id", &T::plan_id),
        json::optional("plan_name", &T::plan_name),
        json::optional("start_date", &T::start_date),
        json::optional("end_date", &T::end_date),
        json::optional("status", &T::status),
        json::optional("payment_method", &T::payment_method),
    };
};

template <>
struct velmora::json::Record<velmora::account::ApiKeyInfo> {
    using T = velmora::account::ApiKeyInfo;
    static constexpr const char* name = "ApiKeyInfo";
    // Each entry ties a JSON key to a member by pointer. A member added to the struct but not
    // listed here is neither read nor written.
    static constexpr auto fields = std::tuple{
        json::required("id", &T::id),
        json::optional("key_prefix", &T::key_prefix),
        json::optional("key_value", &T::key_value),
        json::optional("name", &T::name),
        json::optional("status", &T::status),
        json::optional("expires_at", &T::expires_at),
    };
};

template <>
struct velmora::json::Record<velmora::account::RegenerateApiKeyResponse> {
    using T = velmora::account::RegenerateApiKeyResponse;
    static constexpr const char* name = "RegenerateApiKeyResponse";
    // key_info is required although it goes unused: an answer without that key is rejected, while
    // one holding null for it is accepted.
    static constexpr auto fields = std::tuple{
        json::required("api_key", &T::api_key),
        json::required("key_info", &T::key_info),
        json::optional("message", &T::message),
    };
};

template <>
struct velmora::json::Record<velmora::account::PlanInfo> {
    using T = velmora::account::PlanInfo;
    static constexpr const char* name = "PlanInfo";
    static constexpr bool whole_array = true;
    // The three kinds of entry match the member types: required for plain values, optional for
    // std::optional members, defaulted for the flags that have an initializer in the struct.
    static constexpr auto fields = std::tuple{
        json::required("id", &T::id),
        json::required("name", &T::name),
        json::optional("description", &T::description),
        json::optional("price_usd", &T::price_usd),
        json::optional("duration_days", &T::duration_days),
        json::optional("tier", &T::tier),
        json::defaulted("is_visible", &T::is_visible),
        json::defaulted("is_active", &T::is_active),
        json::optional("max_requests_per_day", &T::max_requests_per_day),
    };
};

template <>
struct velmora::json::Record<velmora::account::PaymentOrder> {
    using T = velmora::account::PaymentOrder;
    static constexpr const char* name = "PaymentOrder";
    static constexpr bool whole_array = true;
    // Only the first names are listed, since read_value in account_records.cpp renames the keys
    // before these fields are applied: {"order_no": "A1"} arrives here as {"order_id": "A1"}.
    // Listing a second name here as well would give the page an extra field.
    static constexpr auto fields = std::tuple{
        json::required("order_id", &T::order_id),
        json::optional("qr_code", &T::qr_code),
        json::optional("status", &T::status),
        json::optional("amount", &T::amount),
        json::optional("currency", &T::currency),
        json::optional("original_amount_usd", &T::original_amount_usd),
    };
};

template <>
struct velmora::json::Record<velmora::account::PaymentStatus> {
    using T = velmora::account::PaymentStatus;
    static constexpr const char* name = "PaymentStatus";
    static constexpr bool whole_array = true;
    // The accepted values of status are not checked here; it is read as plain text, so an
    // unfamiliar one still gets through to the page.
    static constexpr auto fields = std::tuple{
        json::required("status", &T::status),
        json::optional("paid_at", &T::paid_at),
        json::optional("subscription_id", &T::subscription_id),
    };
};

template <>
struct velmora::json::Record<velmora::account::DailyUsage> {
    using T = velmora::account::DailyUsage;
    static constexpr const char* name = "DailyUsage";
    // An entry with just date and requests is complete: {"date": "d", "requests": 3} reads with
    // both token counts at 0.
    static constexpr auto fields = std::tuple{
        json::required("date", &T::date),
        json::required("requests", &T::requests),
        json::defaulted("input_tokens", &T::input_tokens),
        json::defaulted("output_tokens", &T::output_tokens),
    };
};

template <>
struct velmora::json::Record<velmora::account::DailyUsageWrapper> {
    using T = velmora::account::DailyUsageWrapper;
    static constexpr const char* name = "DailyUsageWrapper";
    // The list must be present, so an answer lacking the key fails instead of passing for a time
    // without usage; an empty list is fine.
    static constexpr auto fields = std::tuple{json::required("daily_usage", &T::daily_usage)};
};

template <>
struct velmora::json::Record<velmora::account::UsageLogItem> {
    using T = velmora::account::UsageLogItem;
    static constexpr const char* name = "UsageLogItem";
    // Only id and created_at are required, so an entry without model, endpoint or status_code does
    // not fail the log list it belongs to.
    static constexpr auto fields = std::tuple{
        json::required("id", &T::id),
        json::optional("model", &T::model),
        json::optional("endpoint", &T::endpoint),
        json::optional("status_code", &T::status_code),
        json::defaulted("input_tokens", &T::input_tokens),
        json::defaulted("output_tokens", &T::output_tokens),
        json::defaulted("cache_creation_tokens", &T::cache_creation_tokens),
        json::defaulted("cache_read_tokens", &T::cache_read_tokens),
        json::optional("response_time_ms", &T::response_time_ms),
        json::required("created_at", &T::created_at),
    };
};

template <>
struct velmora::json::Record<velmora::account::UsageLogsWrapper> {
    using T = velmora::account::UsageLogsWrapper;
    static constexpr const char* name = "UsageLogsWrapper";
    // The element type of the vector selects the UsageLogItem record above for the entries of the
    // list.
    static constexpr auto fields = std::tuple{json::required("logs", &T::logs)};
};

template <>
struct velmora::json::Record<velmora::account::PaymentHistoryItem> {
    using T = velmora::account::PaymentHistoryItem;
    static constexpr const char* name = "PaymentHistoryItem";
    // amount pairs required with a plain Json member, so null passes but a missing key fails;
    // original_amount pairs optional with std::optional and may be missing.
    static constexpr auto fields = std::tuple{
        json::optional("order_no", &T::order_no),
        json::optional("plan_name", &T::plan_name),
        json::optional("payment_method", &T::payment_method),
        json::required("amount", &T::amount),
        json::optional("currency", &T::currency),
        json::required("status", &T::status),
        json::optional("original_amount", &T::original_amount),
        json::optional("order_type", &T::order_type),
        json::required("created_at", &T::created_at),
        json::optional("paid_at", &T::paid_at),
    };
};

template <>
struct velmora::json::Record<velmora::account::PaymentHistoryWrapper> {
    using T = velmora::account::PaymentHistoryWrapper;
    static constexpr const char* name = "PaymentHistoryWrapper";
    // The key is "orders", while the entries are PaymentHistoryItem records and not PaymentOrder,
    // so no second key names are accepted in them.
    static constexpr auto fields = std::tuple{json::required("orders", &T::orders)};
};
