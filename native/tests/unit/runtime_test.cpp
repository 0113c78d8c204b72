// The async runtime's end: shutdown waits for the tasks that are running,
// so that whoever owns what they use may let it go afterwards; nothing runs
// after it, and timer waits do not hold it up.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "common/runtime.hpp"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeShutdown, WaitsForTheRunningTaskThenRunsNothingMore) {
    Runtime runtime(2);
    // What the task uses; it must still be there when the task touches it.
    auto state = std::make_unique<std::atomic<int>>(0);
    std::promise<void> started, release;
    auto released = release.get_future().share();
    runtime.spawn([&, released] {
        started.set_value();
        released.wait();
        state->store(1);  // touches the owner's state as it ends
    });
    started.get_future().wait();

    std::thread owner([&] {
        runtime.shutdown();
        // Only now may the owner let go of the state.
        EXPECT_EQ(state->load(), 1) << "shutdown returned while the task still ran";
        state.reset();
    });
    release.set_value();
    owner.join();

    std::atomic<bool> late{false};
    runtime.spawn([&] { late = true; });
    EXPECT_TRUE(runtime.wait_idle(0ms));
    runtime.shutdown();  // a second call changes nothing
    EXPECT_FALSE(late);
}

TEST(RuntimeShutdown, ATimerWaitIsDroppedNotAwaited) {
    auto fired = std::make_shared<std::atomic<bool>>(false);
    Runtime runtime(1);
    boost::asio::steady_timer timer(runtime.pool(), std::chrono::hours(1));
    timer.async_wait([fired](const boost::system::error_code& ec) {
        if (!ec) *fired = true;
    });
    runtime.shutdown();  // returns without waiting for the hour
    EXPECT_FALSE(*fired);
}

}  // namespace
}  // namespace velmora::testing
