// Page commands of the session: signing out.
#pragma once

#include "commands/dispatcher.hpp"

namespace velmora::account {

// Clears the token, then the user id; resolves with null. When the token
// cannot be cleared it rejects with that text and leaves the user id.
Result<Json> account_logout(commands::Context& ctx, const commands::Args& args);

}  // namespace velmora::account
