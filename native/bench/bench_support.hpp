// What the store, feedback and download benchmarks share: a context whose
// face (tray, notifications, page events) goes nowhere, and the process's
// memory figures.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "commands/context.hpp"
#include "telemetry/recorder.hpp"

namespace velmora::bench {

class NullSink final : public commands::EventSink {
public:
    void emit(const std::string&, const Json&) override {}
};

class NullTelemetry final : public telemetry::Recorder {
public:
    void track(std::string_view, std::string_view, std::optional<std::string>) override {}
};

class NullShell final : public commands::AppShell {
public:
    void set_update_item(const std::string&, bool) override {}
    void show_main_window() override {}
    void notify(const std::string&, const std::string&) override {}
    void message_box(const std::string&) override {}
    bool confirm(const std::string&, const std::string&) override { return true; }
};

// A line "Name:   123 kB" of /proc/self/status, in KiB; 0 when missing.
inline std::uint64_t proc_status_kib(const std::string& name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + ":", 0) != 0) continue;
        return std::stoull(line.substr(name.size() + 1));
    }
    return 0;
}

// Starts a new peak: the resident set's high-water mark (VmHWM) is set back
// to the current resident size. False when the kernel does not allow it.
inline bool reset_peak_rss() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace velmora::bench
