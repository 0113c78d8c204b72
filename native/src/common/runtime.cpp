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

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    {
        std::lock_guard lock(mu_);
        if (stopped_) return;
        stopped_ = true;
    }
    pool_.stop();
    pool_.join();
    // Tasks still queued were dropped: nothing is in flight any more.
    std::lock_guard lock(mu_);
    in_flight_ = 0;
    idle_.notify_all();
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
        run_guarded(task);
    });
}

bool Runtime::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return idle_.wait_for(lock, limit, [&] { return in_flight_ == 0; });
}

}  // namespace velmora
