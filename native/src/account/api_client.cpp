/*
 * Carries out the account calls: api_exchange builds a client and a request, sends it and sorts
 * the outcome into a body or a failure text, and the POST helpers here and get_record in the
 * header turn that body into JSON or a record. No state is kept between calls; settings and token
 * come in with each one.
 */
#include "account/api_client.hpp"

#include "common/json_read.hpp"
#include "common/text.hpp"

namespace velmora::account {

Result<http::Client> build_api_client() {
    return http::Client::build({.timeout = std::chrono::seconds(30), .proxy = http::Proxy::None});
}

void add_client_header(http::Request& request) { request.header(CLIENT_HEADER, CLIENT_HEADER_VALUE); }

// Plain concatenation: the path must bring its own leading slash and an already escaped query.
std::string api_url(const Settings& settings, std::string_view path) { return settings.api_base + std::string(path); }

std::string json_failure(std::string_view reader_message) {
    return "json: error decoding response body: " + std::string(reader_message);
}

Result<std::string> api_exchange(const Settings& settings, const char* method, std::string_view path,
                                 const Json* body, const std::optional<std::string>& token) {
    const std::string url = api_url(settings, path);
    auto client = build_api_client();
    if (!client) return err(client.error());

    http::Request request(method, url);
    add_client_header(request);
    if (body) {
        auto text = json::dump(*body);
        if (!text) return err("http: error building request for url (" + url + "): " + text.error());
        request.json_body(std::move(*text));
    }
    if (token) request.header("Authorization", "Bearer " + *token, /*sensitive=*/true);

    auto response = client->send(request);
    if (!response) return err("http: " + response.error());
    // Any status outside 200 to 299 is a failure, a redirect that reaches this point included.
    if (response->status < 200 || response->status > 299) {
        // A refusal whose body could not be read still reports its status, with empty text after
        // the colon, so a 401 or 403 can still end the session in read_account_status.
        const std::string text = response->body_error ? std::string() : decode_utf8_lossy(response->body);
        return Error{"HTTP " + std::to_string(response->status) + ": " + text, response->status};
    }
    if (response->body_error) return err("json: " + *response->body_error);
    return std::move(response->body);
}

Result<Json> post_json(const Settings& settings, std::string_view path, const Json& body,
                       const std::optional<std::string>& token) {
    auto text = api_exchange(settings, "POST", path, &body, token);
    // Passes the whole failure on, not just its text, so that http_status reaches the caller.
    if (!text) return text.failure();
    auto value = json::parse_bounded(*text);
    if (!value) return err(json_failure(value.error()));
    return std::move(*value);
}

Result<TokenResponse> post_auth(const Settings& settings, std::string_view path, const Json& body,
                                const std::optional<std::string>& token) {
    auto text = api_exchange(settings, "POST", path, &body, token);
    if (!text) return text.failure();
    // A 2xx answer that does not fit TokenResponse is a "json: " failure and carries no refusal
    // status.
    auto record = json::read_text<TokenResponse>(*text);
    if (!record) return err(json_failure(record.error()));
    return std::move(*record);
}

}  // namespace velmora::account
