// Reading rules of the account tab's records: absent vs null vs wrong type,
// duplicates, second key names, the array form and the written form (every
// field in declared order).
#include <gtest/gtest.h>

#include <functional>

#include "account/account_records.hpp"
#include "account/account_status.hpp"
#include "account/api_keys.hpp"
#include "account/plans_payments.hpp"
#include "account/usage_billing.hpp"
#include "common/record.hpp"

namespace velmora::testing {
namespace {

using namespace account;

// Reads the text as T and writes it back: the page's view of the answer.
template <class T>
Result<std::string> round_trip(std::string_view text) {
    // A failed read passes its error text on unchanged, so a case can compare the whole message,
    // including the path to the bad field.
    auto r = json::read_text<T>(text);
    if (!r) return err(r.error());
    // Writing puts out absent optional fields as null, so the result shows the defaults as well as
    // the values that were read.
    return json::write(*r).dump();
}

// One row of the table. The reader is a std::function so that rows for different record types fit
// in the same list.
struct Case {
    // Also becomes part of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores, as GoogleTest requires.
    const char* name;
    std::function<Result<std::string>(std::string_view)> read;
    std::string input;
    std::string expected;  // the written JSON, or the error text
    // Decides which way the expected text is used: compared with the written JSON when true, with
    // the error when false.
    bool ok = true;
};

// A row whose input must be accepted; the output is compared as exact text, so key order and
// number form count.
Case good(const char* name, std::function<Result<std::string>(std::string_view)> read, std::string in,
          std::string out) {
    return {name, std::move(read), std::move(in), std::move(out), true};
}
// A row whose input must be refused with exactly this message.
Case bad(const char* name, std::function<Result<std::string>(std::string_view)> read, std::string in,
         std::string message) {
    return {name, std::move(read), std::move(in), std::move(message), false};
}

// GoogleTest finds this function by argument-dependent lookup and prints the row's name in place
// of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Needs no state of its own; it only carries the parameter type.
class AccountRecords : public ::testing::TestWithParam<Case> {};

TEST_P(AccountRecords, ReadAndWrite) {
    const Case& c = GetParam();
    auto r = c.read(c.input);
    if (c.ok) {
        // ASSERT rather than EXPECT, because the next line dereferences the result and must not
        // run after a failed read.
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, c.expected);
    } else {
        // On an unexpected success the written JSON is printed, which shows how the input was
        // understood.
        ASSERT_FALSE(r.ok()) << *r;
        EXPECT_EQ(r.error(), c.expected);
    }
}

// Each of these names holds a pointer to one instantiation of round_trip, which keeps the rows
// below short. Every field of this record is optional, so even an empty object is accepted.
const auto Sub = round_trip<SubscriptionInfo>;
// For a list, error paths begin with the zero-based index: a bad end_date in the second element is
// reported at `[1].end_date`. One bad element fails the whole list.
const auto Subs = round_trip<std::vector<SubscriptionInfo>>;
// Only the id is required, and null does not count as a value for it: a missing id and a null id
// give different messages.
const auto Key = round_trip<ApiKeyInfo>;
const auto Keys = round_trip<std::vector<ApiKeyInfo>>;
// key_info has to be present but may be null, whereas message may be left out altogether. In the
// duplicate row the first key_info is the number 1, yet the error reported is the repeated key.
const auto Regen = round_trip<RegenerateApiKeyResponse>;
// Prices come back in the form they arrived in: the text "128" stays text, and 17.78 and 3 stay
// numbers.
const auto Plans = round_trip<std::vector<PlanInfo>>;
// The duration must be written as a plain integer. Both 30.0 and 3e1 count as floating point and
// are refused, although their value is whole. Negative values such as -3 pass, while
// 9223372036854775808 is one above the largest i64 and fails as an invalid value, not an invalid
// type.
const auto Plan = round_trip<PlanInfo>;
// order_no and qr_code_url are accepted as second names for order_id and qr_code. Giving both
// names of a field is a duplicate, and errors use the first name whichever one the input had: a
// null order_no is reported at `order_id`.
const auto Order = round_trip<PaymentOrder>;
const auto OrderStatus = round_trip<PaymentStatus>;
// A bare list is taken as the array form of the wrapper, so its first element stands for
// daily_usage. That is why `[{"date":"d","requests":1}]` fails with a map found where a sequence
// was expected, and not with a complaint about the missing wrapper. Counters reach up to
// 18446744073709551615, the largest u64.
const auto Daily = round_trip<DailyUsageWrapper>;
const auto Logs = round_trip<UsageLogsWrapper>;
// An absent token counter becomes 0, but an explicit null is refused. The status code is a signed
// 32-bit number: -1 is accepted and 2147483648, one above the maximum, is not.
const auto Log = round_trip<UsageLogItem>;
// An empty list is again read as the array form, so it is reported as length 0 where 1 element is
// needed.
const auto History = round_trip<PaymentHistoryWrapper>;
// The amount must be present but may hold any of the tried JSON forms, null and an object
// included, and is written back as received.
const auto HistoryItem = round_trip<PaymentHistoryItem>;

// The seven fields in declared order, which is also the order of the array form.
constexpr const char* kNullSub =
    R"({"id":null,"plan_id":null,"plan_name":null,"start_date":null,"end_date":null,"status":null,"payment_method":null})";
// Shows the two kinds of default: the optional fields become null, while the two flags become
// false. An explicit null for is_active is refused.
constexpr const char* kMinimalPlan =
    R"({"id":"p1","name":"n","description":null,"price_usd":null,"duration_days":null,"tier":null,"is_visible":false,"is_active":false,"max_requests_per_day":null})";

// Rules that hold across the records below: unknown keys are dropped, even when repeated, but a
// known key given twice is an error. The array form lists the fields in declared order and needs
// the full number of elements, with null for the empty ones; a PlanInfo of 8 instead of 9 is
// refused. When a field is added to a record, both the written forms and the element counts in
// these rows change. The function at the end makes each row's name the name of its test.
INSTANTIATE_TEST_SUITE_P(
    Table, AccountRecords,
    ::testing::Values(
        // SubscriptionInfo: every field optional text.
        good("SubEmptyObject", Sub, "{}", kNullSub),
        good("SubNullsAndUnknownKeys", Sub, R"({"status":null,"x":{"y":1},"x":2})", kNullSub),
        good("SubKeysInAnyOrder", Sub, R"({"payment_method":"invite_code","id":"s"})",
             R"({"id":"s","plan_id":null,"plan_name":null,"start_date":null,"end_date":null,"status":null,"payment_method":"invite_code"})"),
        bad("SubNumberForText", Sub, R"({"status":1})", "invalid type: integer `1`, expected a string at `status`"),
        bad("SubDuplicate", Sub, R"({"plan_id":"a","plan_id":"b"})", "duplicate field `plan_id`"),
        bad("SubsOneBadElementFailsTheList", Subs, R"([{"id":"a"},{"end_date":false}])",
            "invalid type: boolean `false`, expected a string at `[1].end_date`"),
        bad("SubsObjectForList", Subs, "{}", "invalid type: map, expected a sequence"),
        bad("SubsElementNotARecord", Subs, R"(["s"])",
            "invalid type: string \"s\", expected struct SubscriptionInfo at `[0]`"),
        good("SubArrayForm", Sub, R"(["s","p","n",null,null,"active"])",
             R"({"id":"s","plan_id":"p","plan_name":"n","start_date":null,"end_date":null,"status":"active","payment_method":null})"),

        // ApiKeyInfo and RegenerateApiKeyResponse.
        good("KeyOnlyId", Key, R"({"id":"k"})",
             R"({"id":"k","key_prefix":null,"key_value":null,"name":null,"status":null,"expires_at":null})"),
        bad("KeyMissingId", Keys, R"([{"id":"k"},{"name":"x"}])", "missing field `id` at `[1]`"),
        bad("KeyNullId", Key, R"({"id":null})", "invalid type: null, expected a string at `id`"),
        good("RegenNullKeyInfo", Regen, R"({"api_key":"sk","key_info":null})",
             R"({"api_key":"sk","key_info":null,"message":null})"),
        bad("RegenMissingKeyInfo", Regen, R"({"api_key":"sk","message":"m"})", "missing field `key_info`"),
        bad("RegenNullApiKey", Regen, R"({"api_key":null,"key_info":{}})",
            "invalid type: null, expected a string at `api_key`"),
        bad("RegenDuplicateKeyInfo", Regen, R"({"api_key":"a","key_info":1,"key_info":2})",
            "duplicate field `key_info`"),

        // PlanInfo.
        good("PlanMinimal", Plan, R"({"name":"n","id":"p1"})", kMinimalPlan),
        good("PlanNullOptionals", Plan,
             R"({"id":"p1","name":"n","price_usd":null,"duration_days":null,"description":null,"tier":null,"max_requests_per_day":null})",
             kMinimalPlan),
        good("PlanPricesAsReceived", Plans,
             R"([{"id":"a","name":"n","price_usd":"128"},{"id":"b","name":"n","price_usd":17.78},{"id":"c","name":"n","price_usd":3}])",
             R"([{"id":"a","name":"n","description":null,"price_usd":"128","duration_days":null,"tier":null,"is_visible":false,"is_active":false,"max_requests_per_day":null},)"
             R"({"id":"b","name":"n","description":null,"price_usd":17.78,"duration_days":null,"tier":null,"is_visible":false,"is_active":false,"max_requests_per_day":null},)"
             R"({"id":"c","name":"n","description":null,"price_usd":3,"duration_days":null,"tier":null,"is_visible":false,"is_active":false,"max_requests_per_day":null}])"),
        good("PlanQuotaKeptUnknownDropped", Plan,
             R"({"id":"p1","name":"n","max_requests_per_day":500,"sort":1,"is_active":true,"duration_days":-3})",
             R"({"id":"p1","name":"n","description":null,"price_usd":null,"duration_days":-3,"tier":null,"is_visible":false,"is_active":true,"max_requests_per_day":500})"),
        bad("PlanNullIsActive", Plans, R"([{"id":"p1","name":"n","is_active":null}])",
            "invalid type: null, expected a boolean at `[0].is_active`"),
        bad("PlanDecimalDuration", Plan, R"({"id":"p1","name":"n","duration_days":30.0})",
            "invalid type: floating point `30.0`, expected i64 at `duration_days`"),
        bad("PlanExponentDuration", Plan, R"({"id":"p1","name":"n","duration_days":3e1})",
            "invalid type: floating point `30.0`, expected i64 at `duration_days`"),
        bad("PlanDurationTooLarge", Plan, R"({"id":"p1","name":"n","duration_days":9223372036854775808})",
            "invalid value: integer `9223372036854775808`, expected i64 at `duration_days`"),
        bad("PlanDurationText", Plan, R"({"id":"p1","name":"n","duration_days":"30"})",
            "invalid type: string \"30\", expected i64 at `duration_days`"),
        bad("PlanNumberId", Plan, R"({"id":1,"name":"n"})", "invalid type: integer `1`, expected a string at `id`"),
        bad("PlanMissingName", Plan, R"({"id":"p"})", "missing field `name`"),
        good("PlanArrayFormOfNine", Plan, R"(["p","n",null,"9.9",30,"pro",true,true,null])",
             R"({"id":"p","name":"n","description":null,"price_usd":"9.9","duration_days":30,"tier":"pro","is_visible":true,"is_active":true,"max_requests_per_day":null})"),
        bad("PlanArrayFormOfEight", Plan, R"(["p","n",null,"9.9",30,"pro",true,true])",
            "invalid length 8, expected struct PlanInfo with 9 elements"),
        bad("PlansBodyIsObject", Plans, R"({"plans":[]})", "invalid type: map, expected a sequence"),
        bad("PlansElementIsNumber", Plans, R"([7])", "invalid type: integer `7`, expected struct PlanInfo at `[0]`"),
        good("PlansEmpty", Plans, "[]", "[]"),

        // PaymentOrder with its second key names, PaymentStatus.
        good("OrderSecondNames", Order, R"({"order_no":"O1","qr_code_url":"weixin://x","amount":"99.00"})",
             R"({"order_id":"O1","qr_code":"weixin://x","status":null,"amount":"99.00","currency":null,"original_amount_usd":null})"),
        good("OrderNoLinkNumberAmount", Order, R"({"order_id":"O1","amount":99.5,"original_amount_usd":"13.8"})",
             R"({"order_id":"O1","qr_code":null,"status":null,"amount":99.5,"currency":null,"original_amount_usd":"13.8"})"),
        bad("OrderBothIdNames", Order, R"({"order_id":"a","order_no":"b"})", "duplicate field `order_id`"),
        bad("OrderBothLinkNames", Order, R"({"order_id":"a","qr_code":"x","qr_code_url":"y"})",
            "duplicate field `qr_code`"),
        bad("OrderMissingId", Order, R"({"qr_code":"x"})", "missing field `order_id`"),
        bad("OrderNullId", Order, R"({"order_no":null})", "invalid type: null, expected a string at `order_id`"),
        good("OrderArrayFormOfSix", Order, R"(["O1","q","pending",1,"CNY",null])",
             R"({"order_id":"O1","qr_code":"q","status":"pending","amount":1,"currency":"CNY","original_amount_usd":null})"),
        bad("OrderArrayFormOfFive", Order, R"(["O1","q","pending",1,"CNY"])",
            "invalid length 5, expected struct PaymentOrder with 6 elements"),
        bad("OrderNotAnObject", Order, "true", "invalid type: boolean `true`, expected struct PaymentOrder"),
        good("StatusOnly", OrderStatus, R"({"status":"paid","x":1})",
             R"({"status":"paid","paid_at":null,"subscription_id":null})"),
        bad("StatusMissing", OrderStatus, R"({"paid_at":"t"})", "missing field `status`"),
        bad("StatusArrayFormOfOne", OrderStatus, R"(["paid"])",
            "invalid length 1, expected struct PaymentStatus with 3 elements"),

        // DailyUsage and UsageLogItem with their wrappers.
        good("DailyDefaults", Daily, R"({"total":3,"daily_usage":[{"date":"d","requests":3,"input_tokens":18446744073709551615}]})",
             R"({"daily_usage":[{"date":"d","requests":3,"input_tokens":18446744073709551615,"output_tokens":0}]})"),
        good("DailyEmpty", Daily, R"({"daily_usage":[]})", R"({"daily_usage":[]})"),
        bad("DailyMissingRequests", Daily, R"({"daily_usage":[{"date":"d"}]})",
            "missing field `requests` at `daily_usage[0]`"),
        bad("DailyNullCounter", Daily, R"({"daily_usage":[{"date":"d","requests":1,"output_tokens":null}]})",
            "invalid type: null, expected u64 at `daily_usage[0].output_tokens`"),
        bad("DailyNegative", Daily, R"({"daily_usage":[{"date":"d","requests":-1}]})",
            "invalid value: integer `-1`, expected u64 at `daily_usage[0].requests`"),
        bad("DailySevenPointZero", Daily, R"({"daily_usage":[{"date":"d","requests":7.0}]})",
            "invalid type: floating point `7.0`, expected u64 at `daily_usage[0].requests`"),
        bad("DailyNoWrapper", Daily, R"([{"date":"d","requests":1}])",
            "invalid type: map, expected a sequence at `daily_usage`"),
        bad("DailyWrapperTwice", Daily, R"({"daily_usage":[],"daily_usage":[]})", "duplicate field `daily_usage`"),
        good("LogOnlyRequired", Log, R"({"id":"l","created_at":"t"})",
             R"({"id":"l","model":null,"endpoint":null,"status_code":null,"input_tokens":0,"output_tokens":0,"cache_creation_tokens":0,"cache_read_tokens":0,"response_time_ms":null,"created_at":"t"})"),
        good("LogNegativeStatus", Log, R"({"id":"l","created_at":"t","status_code":-1,"response_time_ms":null,"model":null})",
             R"({"id":"l","model":null,"endpoint":null,"status_code":-1,"input_tokens":0,"output_tokens":0,"cache_creation_tokens":0,"cache_read_tokens":0,"response_time_ms":null,"created_at":"t"})"),
        bad("LogStatusTooWide", Logs, R"({"logs":[{"id":"l","created_at":"t","status_code":2147483648}]})",
            "invalid value: integer `2147483648`, expected i32 at `logs[0].status_code`"),
        bad("LogNullCounter", Logs, R"({"logs":[{"id":"l","created_at":"t","input_tokens":null}]})",
            "invalid type: null, expected u64 at `logs[0].input_tokens`"),
        bad("LogMissingCreatedAt", Log, R"({"id":"l"})", "missing field `created_at`"),
        bad("LogsNull", Logs, R"({"logs":null})", "invalid type: null, expected a sequence at `logs`"),
        bad("LogsEmptyObject", Logs, "{}", "missing field `logs`"),

        // PaymentHistoryItem and its wrapper.
        good("HistoryNullAmountAndOptionals", HistoryItem, R"({"amount":null,"status":"paid","created_at":"t"})",
             R"({"order_no":null,"plan_name":null,"payment_method":null,"amount":null,"currency":null,"status":"paid","original_amount":null,"order_type":null,"created_at":"t","paid_at":null})"),
        good("HistoryAmountsAsReceived", HistoryItem,
             R"({"amount":{"v":1},"original_amount":"99.00","status":"s","created_at":"t"})",
             R"({"order_no":null,"plan_name":null,"payment_method":null,"amount":{"v":1},"currency":null,"status":"s","original_amount":"99.00","order_type":null,"created_at":"t","paid_at":null})"),
        bad("HistoryMissingAmount", History, R"({"orders":[{"status":"s","created_at":"t"}]})",
            "missing field `amount` at `orders[0]`"),
        bad("HistoryNumberPaidAt", HistoryItem, R"({"amount":1,"status":"s","created_at":"t","paid_at":5})",
            "invalid type: integer `5`, expected a string at `paid_at`"),
        bad("HistoryNullStatus", HistoryItem, R"({"amount":1,"status":null,"created_at":"t"})",
            "invalid type: null, expected a string at `status`"),
        bad("HistoryNoWrapper", History, R"([])", "invalid length 0, expected struct PaymentHistoryWrapper with 1 elements"),
        bad("HistoryNullOrders", History, R"({"orders":null})", "invalid type: null, expected a sequence at `orders`")),
    [](const auto& info) { return std::string(info.param.name); });

// The limit counts bytes, not characters, and a text shorter than the limit comes back whole.
TEST(AccountTexts, PrefixesCutAtBytesButNeverInsideACharacter) {
    EXPECT_EQ(leading_bytes("sk-vel-1001-4f9a2c-0123456789abcdef0123", 11), "sk-vel-1001");
    EXPECT_EQ(leading_bytes("sk-12345", 11), "sk-12345");
    EXPECT_EQ(leading_bytes("", 11), "");
    // Nine ASCII bytes come first, so a cut at 11 would fall inside the three-byte character; the
    // result drops back to 9 bytes.
    EXPECT_EQ(leading_bytes("sk-123456密钥", 11), "sk-123456");  // 密 spans bytes 10-12
    // This key has exactly 11 bytes, so nothing is cut and no dots are added; the next one has 12
    // and gets them.
    EXPECT_EQ(shortened_key("sk-12345678"), "sk-12345678");
    EXPECT_EQ(shortened_key("sk-123456789"), "sk-12345678...");
    // The text has 9 + 6 = 15 bytes, so it is shortened, and the dots follow the last whole
    // character.
    EXPECT_EQ(shortened_key("sk-123456密钥"), "sk-123456...");
}

TEST(AccountTexts, RequestPaths) {
    EXPECT_EQ(usage_daily_path(7), "/usage/daily?days=7");
    // The page size is the first argument and the days the second, the reverse of their order in
    // the command's arguments; the page is 1 in both rows.
    EXPECT_EQ(usage_logs_path(50, 7), "/usage/logs?page=1&page_size=50&days=7");
    // Zero is passed on as it is, and the largest u32 must print without turning negative.
    EXPECT_EQ(usage_logs_path(0, 4294967295u), "/usage/logs?page=1&page_size=0&days=4294967295");
    // Letters, digits and the marks - _ . ~ are unreserved in URLs and stay as they are.
    EXPECT_EQ(payment_status_path("ORD-20250601_a.b~c"), "/payments/status/ORD-20250601_a.b~c");
    // Encoding the slashes and the question mark keeps the order id a single path segment. Left as
    // they are, they would lead the request to a different path and add a query.
    EXPECT_EQ(payment_status_path("../apikeys/regenerate?x=1"), "/payments/status/..%2Fapikeys%2Fregenerate%3Fx%3D1");
    // Each UTF-8 byte is encoded separately, so the two Chinese characters give six escapes; the
    // space becomes %20 and the number sign %23, which would otherwise start a fragment.
    EXPECT_EQ(payment_status_path("订单 #1"), "/payments/status/%E8%AE%A2%E5%8D%95%20%231");
    // A dot segment would be resolved away by the client.
    EXPECT_EQ(payment_status_path(".."), "/payments/status/%2E%2E");
    EXPECT_EQ(payment_status_path("."), "/payments/status/%2E");
    // Three dots have no special meaning in a path, so they need no encoding.
    EXPECT_EQ(payment_status_path("..."), "/payments/status/...");
}

TEST(AccountTexts, ChosenSubscriptionIsTheFirstActiveElseTheFirst) {
    // Returns the id of the chosen subscription. No value can mean either that nothing was chosen
    // or that the chosen one has no id; the rows below avoid the second case.
    auto pick = [](const char* text) -> std::optional<std::string> {
        auto list = json::read_text<std::vector<SubscriptionInfo>>(text);
        // EXPECT is used because ASSERT returns without a value and would not compile in a lambda
        // that returns one.
        EXPECT_TRUE(list.ok());
        auto s = displayed_subscription(*list);
        return s ? s->id : std::nullopt;
    };
    // Two entries are active; the earlier one wins, although an expired one stands before it.
    EXPECT_EQ(pick(R"([{"id":"a","status":"expired"},{"id":"b","status":"active"},{"id":"c","status":"active"}])"), "b");
    // With no active entry the first is shown whatever its status.
    EXPECT_EQ(pick(R"([{"id":"a","status":"expired"},{"id":"b","status":"cancelled"}])"), "a");
    // The second entry has no status at all, which must not upset the search.
    EXPECT_EQ(pick(R"([{"id":"a","status":"Active"},{"id":"b"}])"), "a");
    EXPECT_EQ(pick("[]"), std::nullopt);
}

}  // namespace
}  // namespace velmora::testing
