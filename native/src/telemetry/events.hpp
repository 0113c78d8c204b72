// Telemetry events: `track_event` honours the switch, stamps the event with
// the install id and the signed-in user on the caller's thread, and hands it
// to a task of its own that posts it once to <API base>/desktop/events and
// forgets it. Nothing here ever blocks on the network or fails the caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "common/settings.hpp"
#include "platform/host.hpp"
#include "telemetry/recorder.hpp"

namespace velmora::telemetry {

inline constexpr const char* OS_CAPTION_SCRIPT = "(Get-CimInstance -ClassName Win32_OperatingSystem).Caption";

// What track_event settles on the caller's thread.
struct PendingEvent {
    std::string install_id;
    std::string event_type;
    std::string event_status;
    std::optional<std::string> error_msg;
    std::optional<std::string> user_id;
};

// The request body {"events":[{...}]}, keys in the order the endpoint
// expects, absent texts as null.
Json event_body(const PendingEvent& event, const std::string& os_version, const std::string& locale);

// The system's caption from PowerShell; "Windows" when PowerShell yields
// nothing.
std::string os_version(const platform::Host& host);

// LANG exactly as set; "zh-CN" when unset or not valid UTF-8.
std::string locale(const platform::Environment& env);

void track_event(const platform::Host& host, const Settings& settings, Runtime& runtime, std::string_view event_type,
                 std::string_view event_status, std::optional<std::string> error_msg);

// The task body: completes the record and posts it; every outcome is dropped.
void send_telemetry_event(const platform::Host& host, const std::string& api_base, const PendingEvent& event);

// The program's recorder on top of track_event.
class EventRecorder final : public Recorder {
public:
    EventRecorder(platform::Host host, Settings settings, Runtime& runtime)
        : host_(host), settings_(std::move(settings)), runtime_(runtime) {}
    void track(std::string_view event_type, std::string_view status, std::optional<std::string> error) override {
        track_event(host_, settings_, runtime_, event_type, status, std::move(error));
    }

private:
    platform::Host host_;
    Settings settings_;
    Runtime& runtime_;
};

}  // namespace velmora::telemetry
