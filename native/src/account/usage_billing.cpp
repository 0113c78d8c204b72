/*
 * Answers three account queries along one path: fetch_list loads the session token, GETs a wrapper
 * record and writes out one list from it. The commands differ only in the path and the member
 * pointer they pass.
 */
#include "account/usage_billing.hpp"

#include "account/account_records.hpp"
#include "account/api_client.hpp"
#include "account/session.hpp"

namespace velmora::account {
namespace {

// The session's GET of a wrapper record; the wrapper's list goes to the page.
template <class Wrapper, class List>
Result<Json> fetch_list(commands::Context& ctx, const std::string& path, List Wrapper::*list) {
    auto token = load_access_token(ctx.host);
    // Without a token no request is sent.
    if (!token) return err(NOT_LOGGED_IN);
    auto answer = get_record<Wrapper>(ctx.settings, path, token);
    if (!answer) return err(answer.error());
    return json::write((*answer).*list);
}

}  // namespace

std::string usage_daily_path(std::uint32_t days) { return "/usage/daily?days=" + std::to_string(days); }

std::string usage_logs_path(std::uint32_t page_size, std::uint32_t days) {
    return "/usage/logs?page=1&page_size=" + std::to_string(page_size) + "&days=" + std::to_string(days);
}

Result<Json> account_usage_daily(commands::Context& ctx, const commands::Args& args) {
    return fetch_list(ctx, usage_daily_path(args.u32("days")), &DailyUsageWrapper::daily_usage);
}

Result<Json> account_usage_logs(commands::Context& ctx, const commands::Args& args) {
    // read_args leaves out a missing or null pageSize, so the default applies: with days 7 the
    // path becomes /usage/logs?page=1&page_size=50&days=7.
    const auto page_size = args.opt_u32("pageSize").value_or(DEFAULT_LOG_PAGE_SIZE);
    return fetch_list(ctx, usage_logs_path(page_size, args.u32("days")), &UsageLogsWrapper::logs);
}

Result<Json> account_payment_history(commands::Context& ctx, const commands::Args&) {
    return fetch_list(ctx, "/payments/history", &PaymentHistoryWrapper::orders);
}

}  // namespace velmora::account
