/*
 * Keeps the access token and user id in the credential store and guards changes to them with one
 * mutex. The public writers and deleters take the lock, then call unlocked helpers for the work;
 * reads take no lock. end_session_of relies on this split to read, compare and delete under a
 * single lock.
 */
#include "account/session.hpp"

#include <mutex>

namespace velmora::account {

namespace {

// Held by every write and delete of the two credentials, so that
// end_session_of's look at the stored token and its deletes cannot
// interleave with a sign-in storing a new one.
std::mutex& session_writes() {
    // One mutex for the whole process, created on first use. It is not recursive, so code holding
    // it must call clear_token and clear_id, not the public functions that lock again.
    static std::mutex m;
    return m;
}

Status clear_token(const platform::Host& host) {
    auto entry = credential_entry(ACCESS_TOKEN_ENTRY);
    if (!entry) return err("keyring entry: " + entry.error());
    if (auto removed = host.credentials.remove(*entry); !removed) return err("keyring delete: " + removed.error());
    return {};
}

void clear_id(const platform::Host& host) {
    if (auto entry = credential_entry(USER_ID_ENTRY)) (void)host.credentials.remove(*entry);
}

// Any failure becomes "no value", so callers cannot tell a missing credential from an unreadable
// store. It takes no lock, which lets end_session_of call it while holding one.
std::optional<std::string> load(const platform::Host& host, std::string_view name) {
    auto entry = credential_entry(name);
    if (!entry) return std::nullopt;
    auto value = host.credentials.read(*entry);
    if (!value) return std::nullopt;
    return *value;
}

}  // namespace

Result<platform::CredentialEntry> credential_entry(std::string_view entry_name) {
    std::string name(entry_name);
    return platform::make_credential_entry(name + "." + SESSION_SERVICE, name, "Velmora 桌面版助手 session");
}

std::optional<std::string> load_access_token(const platform::Host& host) { return load(host, ACCESS_TOKEN_ENTRY); }

Status save_access_token(const platform::Host& host, std::string_view token) {
    std::lock_guard lock(session_writes());
    auto entry = credential_entry(ACCESS_TOKEN_ENTRY);
    if (!entry) return err("keyring entry: " + entry.error());
    if (auto written = host.credentials.write(*entry, token); !written) return err("keyring set: " + written.error());
    return {};
}

Status clear_access_token(const platform::Host& host) {
    std::lock_guard lock(session_writes());
    return clear_token(host);
}

bool end_session_of(const platform::Host& host, std::string_view token) {
    std::lock_guard lock(session_writes());
    const auto stored = load_access_token(host);
    // If a request sent with token A is refused after token B was stored, the two differ and B's
    // session stays untouched.
    if (!stored || *stored != token) return false;
    (void)clear_token(host);
    // Runs even when deleting the token failed, so the id is not kept because of that failure.
    clear_id(host);
    return true;
}

std::optional<std::string> load_user_id(const platform::Host& host) { return load(host, USER_ID_ENTRY); }

void save_user_id(const platform::Host& host, std::string_view id) {
    std::lock_guard lock(session_writes());
    // Both a failed entry and a failed write are dropped, so a sign-in does not depend on the id
    // being stored.
    if (auto entry = credential_entry(USER_ID_ENTRY)) (void)host.credentials.write(*entry, id);
}

void clear_user_id(const platform::Host& host) {
    std::lock_guard lock(session_writes());
    clear_id(host);
}

}  // namespace velmora::account
