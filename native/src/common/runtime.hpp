// The async runtime: a thread pool sized for blocking work (child processes,
// UAC waits and downloads hold their worker), with a count of tasks in flight
// so that a short-lived host can wait for the background work it started.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace velmora {

// An exception that escapes a task ends that task only: it goes to the
// process-wide task failure handler (the crash report installs one) on the
// task's own thread, and the worker goes on with the next task. Without a
// handler it is written to standard error.
using TaskFailureHandler = void (*)(std::exception_ptr);
void set_task_failure_handler(TaskFailureHandler handler);
void report_task_failure(std::exception_ptr escaped);

// The exception's own text: what() of a std::exception, otherwise a
// sentence saying that its type is unknown.
std::string exception_text(std::exception_ptr escaped);

// Runs fn; an exception escaping it goes to the task failure handler. For
// work the pool runs without spawn (timer handlers).
template <class F>
void run_guarded(F&& fn) noexcept {
    try {
        fn();
    } catch (...) {
        report_task_failure(std::current_exception());
    }
}

class Runtime {
public:
    explicit Runtime(std::size_t threads = 16);
    // Shuts down (below, without a time limit) when that has not happened
    // yet. Never destroy a runtime whose bounded shutdown answered false.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs the task on a worker. After shutdown the task is dropped.
    void spawn(std::function<void()> task);

    // Waits until no spawned task is running or queued, or the time is up.
    // True when idle.
    bool wait_idle(std::chrono::milliseconds limit);

    // Ends the runtime: queued tasks and timer waits are dropped without
    // running, and the call returns once the tasks that are running have
    // returned. Whoever owns what the tasks use calls this before that goes.
    void shutdown();

    // The same, waiting at most `limit` for the running tasks (a task may
    // block for as long as a download, a child process or a prompt takes).
    // True when they have all returned. False when some still run: they go
    // on using this runtime and whatever they were given, so neither may be
    // destroyed; the caller ends the process without destroying them.
    bool shutdown(std::chrono::milliseconds limit);

    boost::asio::thread_pool& pool() { return pool_; }

private:
    // Stops the pool once and starts the thread that waits for its workers;
    // called with mu_ held.
    void begin_shutdown();

    boost::asio::thread_pool pool_;
    std::mutex mu_;
    std::condition_variable idle_;
    std::size_t in_flight_ = 0;
    bool stopped_ = false;
    bool joined_ = false;  // every worker of the pool has ended
    // Waits for the pool's workers, so that a shutdown can give up waiting.
    std::thread joiner_;
};

}  // namespace velmora
