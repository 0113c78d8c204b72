// The web API's answers as the account code reads them. The input's first
// line names the record ("PlanInfo[]" for a list), the rest is the body.
#include <cstdint>
#include <string_view>
#include <vector>

#include "account/account_records.hpp"
#include "account/key_commands.hpp"
#include "account/records.hpp"
#include "json_checks.hpp"

using namespace velmora;
using namespace velmora::account;

// The name must match exactly, brackets included: "PlanInfo[]" reads the body as a list, while
// "PlanInfo" matches no branch and gets only the parser comparison.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [name, body] = fuzz::split_first_line(fuzz::as_text(data, size));
    // Done before the name is looked at, so an input with an unknown name still compares the
    // parsers. Without a line feed the whole input is the name and the body is empty.
    fuzz::check_parsers_agree(body);
    // A body the record type refuses is no finding as long as the error has a message.
    if (name == "TokenResponse") fuzz::check_record<TokenResponse>(body);
    else if (name == "UserInfo") fuzz::check_record<UserInfo>(body);
    else if (name == "SubscriptionInfo[]") fuzz::check_record<std::vector<SubscriptionInfo>>(body);
    else if (name == "ApiKeyInfo[]") fuzz::check_record<std::vector<ApiKeyInfo>>(body);
    else if (name == "RegenerateApiKeyResponse") fuzz::check_record<RegenerateApiKeyResponse>(body);
    else if (name == "PlanInfo[]") fuzz::check_record<std::vector<PlanInfo>>(body);
    else if (name == "PaymentOrder") fuzz::check_record<PaymentOrder>(body);
    else if (name == "PaymentStatus") fuzz::check_record<PaymentStatus>(body);
    else if (name == "DailyUsageWrapper") fuzz::check_record<DailyUsageWrapper>(body);
    else if (name == "UsageLogsWrapper") fuzz::check_record<UsageLogsWrapper>(body);
    else if (name == "PaymentHistoryWrapper") fuzz::check_record<PaymentHistoryWrapper>(body);
    else if (name == "Resp") fuzz::check_record<Resp>(body);
    // Reached for unknown names too; a failed check aborts before it.
    return 0;
}
