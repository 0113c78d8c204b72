// Bringing the account's API key into Claude Desktop and starting it: the
// active key from the web API, its automatic application, and the page
// commands that apply a key or open Claude Desktop.
#pragma once

#include <optional>
#include <string>

#include "commands/dispatcher.hpp"
#include "common/record.hpp"

namespace velmora::account {

// The answer of /apikeys/desktop/active.
struct Resp {
    std::optional<std::string> api_key;
    std::optional<std::string> key_prefix;
};

struct ActiveKey {
    std::string api_key;
    std::string key_prefix;
};

// The signed-in account's active desktop key: an error text ("not logged in"
// without a session), nothing when the account has no usable key, or the
// key with its prefix. An empty key is never handed on.
Result<std::optional<ActiveKey>> fetch_active_key(const platform::Host& host, const Settings& settings);

// Fetches the active key and applies it; restarts Claude Desktop when the
// policy value changed. Never fails: outcomes go to telemetry only.
void auto_apply_key(commands::Context& ctx);

// apiKey: applies the key; restarts Claude Desktop when the policy value
// changed. Answers whether it changed.
Result<Json> account_apply_api_key(commands::Context& ctx, const commands::Args& args);

// Applies the account's key when signed in, then launches Claude Desktop.
Result<Json> account_open_claude(commands::Context& ctx, const commands::Args& args);

}  // namespace velmora::account

template <>
struct velmora::json::Record<velmora::account::Resp> {
    using T = velmora::account::Resp;
    static constexpr const char* name = "Resp";
    static constexpr auto fields = std::tuple{
        json::optional("api_key", &T::api_key),
        json::optional("key_prefix", &T::key_prefix),
    };
};
