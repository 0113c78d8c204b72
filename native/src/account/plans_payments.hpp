// Plans and their purchase: the plan list (no session needed), creating a
// QR-code payment order and reading an order's status.
#pragma once

#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"

namespace velmora::account {

inline constexpr const char* PLANS_PATH = "/subscriptions/plans?include_hidden=true";

// "/payments/status/<id>" with the id as one path segment: every byte
// outside the URL's unreserved characters is percent-encoded, and so are
// the dots of an id that is "." or "..", so an id cannot reach another path
// or add a query.
std::string payment_status_path(std::string_view order_id);

Result<Json> account_plans(commands::Context& ctx, const commands::Args& args);
Result<Json> account_create_payment(commands::Context& ctx, const commands::Args& args);
Result<Json> account_payment_status(commands::Context& ctx, const commands::Args& args);

}  // namespace velmora::account
