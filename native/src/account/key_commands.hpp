// Page commands that bring an API key into Claude Desktop and start it.
#pragma once

#include "commands/dispatcher.hpp"

namespace velmora::account {

// apiKey: applies the key; restarts Claude Desktop when the policy value
// changed. Answers whether it changed.
Result<Json> account_apply_api_key(commands::Context& ctx, const commands::Args& args);

}  // namespace velmora::account
