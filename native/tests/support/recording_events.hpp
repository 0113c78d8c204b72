// An event sink that keeps every broadcast, for tests that wait for events
// sent from worker threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "commands/events.hpp"
#include "support/wait.hpp"

namespace velmora::testing {

class RecordingEvents final : public commands::EventSink {
public:
    void emit(const std::string& name, const Json& payload) override {
        std::lock_guard lock(mu_);
        events_.emplace_back(name, payload);
        changed_.notify_all();
    }

    std::vector<Json> payloads(const std::string& name) const {
        std::lock_guard lock(mu_);
        std::vector<Json> out;
        for (const auto& [n, p] : events_)
            if (n == name) out.push_back(p);
        return out;
    }

    // Waits (generously) until a payload of the event satisfies the test.
    bool wait_for(const std::string& name, const std::function<bool(const Json&)>& test,
                  std::chrono::milliseconds limit = GENEROUS_DEADLINE) const {
        std::unique_lock lock(mu_);
        std::size_t scanned = 0;  // each event is looked at once
        return changed_.wait_for(lock, limit, [&] {
            for (; scanned < events_.size(); ++scanned)
                if (events_[scanned].first == name && test(events_[scanned].second)) return true;
            return false;
        });
    }

    // How many payloads of the event satisfy the test.
    std::size_t count(const std::string& name, const std::function<bool(const Json&)>& test) const {
        std::lock_guard lock(mu_);
        std::size_t n = 0;
        for (const auto& [en, p] : events_)
            if (en == name && test(p)) ++n;
        return n;
    }

private:
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::vector<std::pair<std::string, Json>> events_;
};

// Polls the condition every 20 ms until it holds or the (generous) time is up.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = GENEROUS_DEADLINE) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

}  // namespace velmora::testing
