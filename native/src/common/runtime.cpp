#include "common/runtime.hpp"

#include <boost/asio/post.hpp>

#include <cstdio>

namespace velmora {
namespace {

std::atomic<TaskFailureHandler> g_task_failure_handler{nullptr};

}  // namespace

void set_task_failure_handler(TaskFailureHandler handler) { g_task_failure_handler.store(handler); }

std::string exception_text(std::exception_ptr escaped) {
    try {
        std::rethrow_exception(escaped);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

void report_task_failure(std::exception_ptr escaped) {
    if (!escaped) return;
    try {
        if (auto handler = g_task_failure_handler.load()) {
            handler(escaped);
        } else {
            const std::string line = "velmora-tray: a task ended with an exception: " + exception_text(escaped) + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        }
    } catch (...) {
        // The report itself failed; the task is over either way.
    }
}

Runtime::Runtime(std::size_t threads) : pool_(threads) {}

Runtime::~Runtime() {
    shutdown();
    if (joiner_.joinable()) joiner_.join();
}

void Runtime::begin_shutdown() {
    if (stopped_) return;
    stopped_ = true;
    // No task starts from here on (spawn's wrapper checks stopped_ under the
    // lock); queued ones and timer waits are dropped when the pool goes.
    pool_.stop();
    joiner_ = std::thread([this] {
        pool_.join();  // returns once the handlers that were running have returned
        std::lock_guard done(mu_);
        joined_ = true;
        in_flight_ = 0;  // what was queued was dropped
        idle_.notify_all();
    });
}

void Runtime::shutdown() {
    std::unique_lock lock(mu_);
    begin_shutdown();
    idle_.wait(lock, [&] { return joined_; });
}

bool Runtime::shutdown(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    begin_shutdown();
    return idle_.wait_for(lock, limit, [&] { return joined_; });
}

void Runtime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mu_);
        if (stopped_) return;
        ++in_flight_;
    }
    boost::asio::post(pool_, [this, task = std::move(task)] {
        struct Done {
            Runtime* rt;
            ~Done() {
                std::lock_guard lock(rt->mu_);
                if (--rt->in_flight_ == 0) rt->idle_.notify_all();
            }
        } done{this};
        {
            // A worker may have taken the task just before the pool was
            // stopped: once the runtime is shut down, nothing starts.
            std::lock_guard lock(mu_);
            if (stopped_) return;
        }
        run_guarded(task);
    });
}

bool Runtime::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return idle_.wait_for(lock, limit, [&] { return in_flight_ == 0; });
}

}  // namespace velmora
