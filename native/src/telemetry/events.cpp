/*
 * Builds one telemetry record in two stages and posts it. The caller's thread checks the switch
 * and fixes the ids and texts in a PendingEvent; the spawned task then adds the system caption and
 * locale, turns the record into JSON and sends it. The slow parts, a PowerShell run and the
 * request, thus stay off the caller's thread.
 */
#include "telemetry/events.hpp"

#include "account/session.hpp"
#include "common/http.hpp"
#include "common/json_read.hpp"
#include "common/text.hpp"
#include "state/system_helpers.hpp"

namespace velmora::telemetry {

Json event_body(const PendingEvent& e, const std::string& os_version, const std::string& locale) {
    Json event = Json::object();
    event["install_id"] = e.install_id;
    event["event_type"] = e.event_type;
    event["event_status"] = e.event_status;
    // An absent text becomes an explicit null, so the key is present in every record.
    event["error_msg"] = e.error_msg ? Json(*e.error_msg) : Json(nullptr);
    event["user_id"] = e.user_id ? Json(*e.user_id) : Json(nullptr);
    event["component"] = "tray";
    event["component_version"] = VERSION;
    event["os_version"] = os_version;
    event["locale"] = locale;
    Json body = Json::object();
    body["events"] = Json::array({std::move(event)});
    return body;
}

std::string os_version(const platform::Host& host) {
    auto caption = state::run_powershell(host, OS_CAPTION_SCRIPT);
    return caption ? *caption : std::string("Windows");
}

std::string locale(const platform::Environment& env) {
    auto lang = env.get("LANG");
    // Lossy decoding changes only invalid bytes, so any difference from the original means LANG
    // was not valid UTF-8.
    if (!lang || decode_utf8_lossy(*lang) != *lang) return "zh-CN";
    return *lang;
}

void track_event(const platform::Host& host, const Settings& settings, Runtime& runtime, std::string_view event_type,
                 std::string_view event_status, std::optional<std::string> error_msg) {
    // Comes first so that no install id is created while telemetry is off.
    if (!state::is_telemetry_enabled(host)) return;
    PendingEvent event;
    auto id = state::read_install_id(host);
    event.install_id = id ? *id : state::get_or_create_install_id(host);
    event.user_id = account::load_user_id(host);
    event.event_type = std::string(event_type);
    event.event_status = std::string(event_status);
    event.error_msg = std::move(error_msg);
    // Everything is captured by value, because the task can outlive this call and its arguments.
    runtime.spawn([host, api_base = settings.api_base, event = std::move(event)] {
        send_telemetry_event(host, api_base, event);
    });
}

void send_telemetry_event(const platform::Host& host, const std::string& api_base, const PendingEvent& event) {
    const Json body = event_body(event, os_version(host), locale(host.env));
    // Texts that are not valid UTF-8 go out with replacement characters.
    std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto client = http::Client::build({.timeout = std::chrono::seconds(5), .proxy = http::Proxy::System});
    if (!client) return;
    http::Request request("POST", api_base + "/desktop/events");
    request.json_body(std::move(text));
    (void)client->send(request);
}

}  // namespace velmora::telemetry
