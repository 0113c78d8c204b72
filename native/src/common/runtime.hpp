// The async runtime: a thread pool sized for blocking work (child processes,
// UAC waits and downloads hold their worker), with a count of tasks in flight
// so that a short-lived host can wait for the background work it started.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace velmora {

class Runtime {
public:
    explicit Runtime(std::size_t threads = 16);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(std::function<void()> task);

    // Waits until no spawned task is running or queued, or the time is up.
    // True when idle.
    bool wait_idle(std::chrono::milliseconds limit);

    boost::asio::thread_pool& pool() { return pool_; }

private:
    boost::asio::thread_pool pool_;
    std::mutex mu_;
    std::condition_variable idle_;
    std::size_t in_flight_ = 0;
};

}  // namespace velmora
