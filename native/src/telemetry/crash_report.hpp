// The crash report: when the program hits a fatal error (an exception nobody
// catches, or a broken invariant reported through `panic`), one event
// "tray_panicked" goes to the maker before the process ends. It never creates
// an install id and sends a smaller record than ordinary telemetry.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/settings.hpp"
#include "platform/host.hpp"

namespace velmora::telemetry {

// {"events":[{install_id, event_type, event_status, error_msg, component, component_version}]}
Json crash_body(const std::string& install_id, const std::string& error_msg);

// Sends the body once (5 s, never through a proxy, no client header) and
// drops whatever comes back.
void post_panic_event(const std::string& events_url, const Json& body);

// Reports one fatal error: "<message> @ <location>". Honours the telemetry
// switch, needs a stored install id, and sends from a thread of its own,
// which it waits for. A failure inside the report ends it silently.
void report_panic(const platform::Host& host, const Settings& settings, const std::string& message,
                  const std::string& location);

// Installs the process-wide hook: a fatal error first writes its message to
// standard error, as before, then is reported, then ends the process as
// before. An exception escaping a task of the async runtime is written and
// reported the same way, but ends only that task. The host and settings
// must live as long as the process.
void install_crash_hook(const platform::Host& host, const Settings& settings);

// A broken invariant: reports it with its source location and ends the
// process.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace velmora::telemetry
