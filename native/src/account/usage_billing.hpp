// The signed-in user's consumption and spending: daily usage totals, the
// first page of the request log, and the payment history. Each is one
// authenticated GET whose list is handed to the page as read.
#pragma once

#include <cstdint>
#include <string>

#include "commands/dispatcher.hpp"

namespace velmora::account {

inline constexpr std::uint32_t DEFAULT_LOG_PAGE_SIZE = 50;

std::string usage_daily_path(std::uint32_t days);
std::string usage_logs_path(std::uint32_t page_size, std::uint32_t days);

Result<Json> account_usage_daily(commands::Context& ctx, const commands::Args& args);
Result<Json> account_usage_logs(commands::Context& ctx, const commands::Args& args);
Result<Json> account_payment_history(commands::Context& ctx, const commands::Args& args);

}  // namespace velmora::account
