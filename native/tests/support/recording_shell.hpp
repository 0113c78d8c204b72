// What a test sees of the application's face and the page's events: one
// timeline of tray titles, window requests, notifications, message boxes,
// questions and broadcast events, in the order they happened; and the lines
// one log target wrote.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/app_shell.hpp"
#include "commands/events.hpp"
#include "common/logging.hpp"

namespace velmora::testing {

class Timeline {
public:
    void add(std::string entry) {
        std::lock_guard lock(mu_);
        entries_.push_back(std::move(entry));
    }
    void clear() {
        std::lock_guard lock(mu_);
        entries_.clear();
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mu_);
        return entries_;
    }
    // The entries that start with `prefix`.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : entries())
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> entries_;
};

// Entries: "item <title> enabled|disabled", "window", "notify <title> | <body>",
// "box <text>", "ask <title> | <text>".
class RecordingShell final : public commands::AppShell {
public:
    explicit RecordingShell(Timeline& t) : t_(t) {}
    bool answer = true;  // the user's answer to every question
    void set_update_item(const std::string& title, bool enabled) override {
        t_.add("item " + title + (enabled ? " enabled" : " disabled"));
    }
    void show_main_window() override { t_.add("window"); }
    void notify(const std::string& title, const std::string& body) override { t_.add("notify " + title + " | " + body); }
    void message_box(const std::string& text) override { t_.add("box " + text); }
    bool confirm(const std::string& title, const std::string& text) override {
        t_.add("ask " + title + " | " + text);
        return answer;
    }

private:
    Timeline& t_;
};

// Entries: "event <name> <compact JSON payload>".
class TimelineSink final : public commands::EventSink {
public:
    explicit TimelineSink(Timeline& t) : t_(t) {}
    void emit(const std::string& name, const Json& payload) override { t_.add("event " + name + " " + payload.dump()); }

private:
    Timeline& t_;
};

// Captures "[LEVEL] message" lines of one log target (at every level the
// target lets through) while it lives.
class LogCapture {
public:
    explicit LogCapture(const std::string& target) : logger_(logging::target(target)) {
        sink_ = std::make_shared<Sink>();
        logger_->sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = logger_->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(sink_->lines_mu);
        return sink_->lines;
    }

private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        std::mutex lines_mu;
        std::vector<std::string> lines;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(lines_mu);
            lines.push_back("[" + std::string(spdlog::level::to_string_view(msg.level).data(),
                                              spdlog::level::to_string_view(msg.level).size()) +
                            "] " + std::string(msg.payload.data(), msg.payload.size()));
        }
        void flush_() override {}
    };
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<Sink> sink_;
};

}  // namespace velmora::testing
