// The records that sign-in and registration answer with.
#pragma once

#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/record.hpp"

namespace velmora::account {

// The signed-in user's profile.
struct UserInfo {
    std::string id;
    std::string username;
    std::optional<std::string> email;
    std::string activation_status;  // "activated" for an activated account
    // Both amounts are kept as Json, so no numeric type is forced on them; a default-constructed
    // Json is null.
    Json balance_usd;               // as received
    Json total_spent;               // as received
};

struct TokenResponse {
    std::string access_token;
    std::optional<std::string> token_type;
    UserInfo user;
};

}  // namespace velmora::account

// Placed after the account namespace closes, because a template can only be specialized from a
// namespace that encloses it, and account does not enclose json.
template <>
struct velmora::json::Record<velmora::account::UserInfo> {
    using T = velmora::account::UserInfo;
    static constexpr const char* name = "UserInfo";
    // Each entry ties a JSON key to a member. A member added to the struct needs its own entry
    // here, or this table does not connect it to any key.
    static constexpr auto fields = std::tuple{
        json::required("id", &T::id),
        json::required("username", &T::username),
        json::optional("email", &T::email),
        json::defaulted("activation_status", &T::activation_status),
        json::defaulted("balance_usd", &T::balance_usd),
        json::defaulted("total_spent", &T::total_spent),
    };
};

template <>
struct velmora::json::Record<velmora::account::TokenResponse> {
    using T = velmora::account::TokenResponse;
    static constexpr const char* name = "TokenResponse";
    // The user member is a record of its own, described by the UserInfo table above.
    static constexpr auto fields = std::tuple{
        json::required("access_token", &T::access_token),
        json::optional("token_type", &T::token_type),
        json::required("user", &T::user),
    };
};
