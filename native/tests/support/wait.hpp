// Waiting for a condition that another process or thread brings about: poll
// it until it holds, with a deadline far beyond what a loaded machine needs,
// so that the test depends on the condition and never on how fast it comes.
#pragma once

#include <chrono>
#include <thread>

namespace velmora::testing {

inline constexpr std::chrono::seconds GENEROUS_DEADLINE{60};

// True once pred() holds; false when the deadline passed first.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = GENEROUS_DEADLINE) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace velmora::testing
