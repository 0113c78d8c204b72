// The signed-in state: the access token and the user id, two credentials in
// the system's credential store under the service "Velmora-Tray". A token
// that is stored means a user is signed in; a failing read means nobody is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/credentials.hpp"
#include "platform/host.hpp"

namespace velmora::account {

inline constexpr const char* SESSION_SERVICE = "Velmora-Tray";
inline constexpr const char* ACCESS_TOKEN_ENTRY = "access_token";
inline constexpr const char* USER_ID_ENTRY = "logged_in_user_id";

// The credential "<entry>.Velmora-Tray" with the entry name as user name.
Result<platform::CredentialEntry> credential_entry(std::string_view entry_name);

std::optional<std::string> load_access_token(const platform::Host& host);
// Fails with "keyring entry: {}" or "keyring set: {}".
Status save_access_token(const platform::Host& host, std::string_view token);
// A missing credential counts as cleared; fails with "keyring entry: {}" or
// "keyring delete: {}".
Status clear_access_token(const platform::Host& host);

// Ends the session that `token` belongs to: deletes the stored token (its
// failure ignored) and then the user id, but only while the stored token is
// still `token`, so that the refusal of an older token, arriving late, never
// ends a session signed in since. True when it deleted them. The comparison
// and the deletes are one step for the writers above and below.
bool end_session_of(const platform::Host& host, std::string_view token);

// The user id only labels telemetry: failures are ignored.
std::optional<std::string> load_user_id(const platform::Host& host);
void save_user_id(const platform::Host& host, std::string_view id);
void clear_user_id(const platform::Host& host);

}  // namespace velmora::account
