// The client of the maker's web API. Every account call builds a client of
// its own (30 s for the whole exchange, never through a proxy), sends the
// client header and, when the call needs the session, the bearer token, and
// reads the answer strictly. The failure texts travel unchanged to the page:
// the client's build error, "http: {}", "HTTP {}: {}" and "json: {}".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account/records.hpp"
#include "common/http.hpp"
#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "common/settings.hpp"

namespace velmora::account {

inline constexpr const char* CLIENT_HEADER = "X-Velmora-Client";
inline constexpr const char* CLIENT_HEADER_VALUE = "tray";
inline constexpr const char* NOT_LOGGED_IN = "not logged in";

Result<http::Client> build_api_client();
void add_client_header(http::Request& request);

// The API base immediately followed by the path ("/users/me?x=1"); nothing
// is escaped or joined.
std::string api_url(const Settings& settings, std::string_view path);

// Sends one request and yields the body of a 2xx answer; the other failure
// texts as above ("json: {}" is left to the caller's reading). A refusal
// ("HTTP {}: {}") carries its status as the failure's http_status too.
Result<std::string> api_exchange(const Settings& settings, const char* method, std::string_view path,
                                 const Json* body, const std::optional<std::string>& token);

// "json: " followed by the decode error.
std::string json_failure(std::string_view reader_message);

// POST with a JSON body; the answer as any JSON value.
Result<Json> post_json(const Settings& settings, std::string_view path, const Json& body,
                       const std::optional<std::string>& token);

// POST with a JSON body; the answer read as a TokenResponse.
Result<TokenResponse> post_auth(const Settings& settings, std::string_view path, const Json& body,
                                const std::optional<std::string>& token);

// GET; the answer read as the record T.
template <class T>
Result<T> get_record(const Settings& settings, std::string_view path, const std::optional<std::string>& token) {
    auto text = api_exchange(settings, "GET", path, nullptr, token);
    if (!text) return text.failure();
    auto record = json::read_text<T>(*text);
    if (!record) return err(json_failure(record.error()));
    return std::move(*record);
}

}  // namespace velmora::account
