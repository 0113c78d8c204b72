#include "telemetry/crash_report.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>

#include "common/http.hpp"
#include "common/logging.hpp"
#include "common/runtime.hpp"
#include "state/system_helpers.hpp"

namespace velmora::telemetry {
namespace {

struct Hook {
    std::optional<platform::Host> host;
    Settings settings;
    std::terminate_handler previous = nullptr;
};

Hook& hook() {
    static Hook h;
    return h;
}

// Set on a report's own thread: a failure there is not reported again.
thread_local bool g_reporting = false;

void write_stderr(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Writes the error to standard error and reports it when a hook is
// installed.
void report_error(const std::string& message, const std::string& location) {
    write_stderr("velmora-tray panicked at " + location + ":\n" + message + "\n");
    Hook& h = hook();
    if (h.host && !g_reporting) report_panic(*h.host, h.settings, message, location);
}

// Reports the error, then ends the process.
[[noreturn]] void fail_hard(const std::string& message, const std::string& location) {
    report_error(message, location);
    Hook& h = hook();
    if (h.previous) h.previous();
    std::abort();
}

void on_terminate() {
    std::string message = "terminate called without an active exception";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
            message = "terminate called after throwing an exception of unknown type";
        }
    }
    fail_hard(message, "unknown");
}

// An exception that escaped a task of the async runtime (or a command body):
// reported like any other fatal error, on the task's own thread, but only
// that task ends. Catching it there also covers systems whose terminate
// handler is per thread (Windows), where worker threads would not see ours.
void on_task_failure(std::exception_ptr escaped) {
    const std::string message = exception_text(escaped);
    logging::target("velmora_tray")->error("a task ended with an exception: {}", message);
    report_error(message, "unknown");
}

}  // namespace

Json crash_body(const std::string& install_id, const std::string& error_msg) {
    Json event = Json::object();
    event["install_id"] = install_id;
    event["event_type"] = "tray_panicked";
    event["event_status"] = "fail";
    event["error_msg"] = error_msg;
    event["component"] = "tray";
    event["component_version"] = VERSION;
    Json body = Json::object();
    body["events"] = Json::array({event});
    return body;
}

void post_panic_event(const std::string& events_url, const Json& body) {
    http::ClientOptions options;
    options.timeout = std::chrono::seconds(5);
    options.proxy = http::Proxy::None;
    auto client = http::Client::build(options);
    if (!client) return;
    http::Request request("POST", events_url);
    request.json_body(body.dump(-1, ' ', false, Json::error_handler_t::replace));
    (void)client->send(request);
}

void report_panic(const platform::Host& host, const Settings& settings, const std::string& message,
                  const std::string& location) {
    const std::string error_msg = message + " @ " + location;
    if (!state::is_telemetry_enabled(host)) return;
    const auto id = state::read_install_id(host);
    if (!id || id->empty()) return;
    const Json body = crash_body(*id, error_msg);
    try {
        std::thread reporter([&] {
            g_reporting = true;
            post_panic_event(settings.events_url, body);
        });
        reporter.join();
    } catch (const std::exception&) {
        // No thread could be started: the report is given up.
    }
}

void install_crash_hook(const platform::Host& host, const Settings& settings) {
    Hook& h = hook();
    h.host.emplace(host);
    h.settings = settings;
    h.previous = std::set_terminate(on_terminate);
    set_task_failure_handler(on_task_failure);
}

void panic(std::string_view message, std::source_location where) {
    fail_hard(std::string(message), std::string(where.file_name()) + ":" + std::to_string(where.line()));
}

}  // namespace velmora::telemetry
