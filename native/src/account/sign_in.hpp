// Getting into the system: sign in, register with an e-mailed code, and the
// two steps of a password reset. Sign-in and registration store the session
// and bring the account's key into Claude Desktop before they answer.
#pragma once

#include "commands/dispatcher.hpp"

namespace velmora::account {

Result<Json> account_login(commands::Context& ctx, const commands::Args& args);
Result<Json> account_register(commands::Context& ctx, const commands::Args& args);
Result<Json> account_send_register_code(commands::Context& ctx, const commands::Args& args);
Result<Json> account_request_password_reset(commands::Context& ctx, const commands::Args& args);
Result<Json> account_reset_password(commands::Context& ctx, const commands::Args& args);

}  // namespace velmora::account
