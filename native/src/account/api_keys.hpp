// The account's API keys at the web API: listing them, and switching Claude
// Desktop to a freshly issued key of the signed-in account (the key Claude
// Desktop held until then stops working at the maker).
#pragma once

#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"

namespace velmora::account {

// A key as the account tab shows it: up to 11 bytes whole, a longer one as
// its first 11 bytes and "...".
std::string shortened_key(std::string_view key);

// Regenerates the account's key, writes it into Claude Desktop's settings,
// restarts Claude Desktop and answers the shortened key.
Result<Json> account_switch_to_my_key(commands::Context& ctx, const commands::Args& args);

// The account's keys, every field of each.
Result<Json> account_apikeys(commands::Context& ctx, const commands::Args& args);

}  // namespace velmora::account
