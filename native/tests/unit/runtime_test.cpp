// The async runtime's end: shutdown waits for the tasks that are running,
// so that whoever owns what they use may let it go afterwards; nothing runs
// after it, and timer waits do not hold it up. The bounded shutdown gives up
// on a task that does not return, which keeps running with what it uses.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "common/runtime.hpp"
#include "support/wait.hpp"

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


// A task that does not return (a download, a child without a time limit, a
// prompt nobody answers) and a timer handler that does not return: the
// bounded shutdown answers false instead of waiting for them. They go on
// with the runtime and the state they were given, which stay valid; the
// tasks still queued never start. Once they return, the runtime can go.
TEST(RuntimeShutdown, ABoundedShutdownGivesUpOnTasksThatDoNotReturn) {
    struct Used {
        std::atomic<int> touched{0};
    };
    auto runtime = std::make_unique<Runtime>(3);
    auto used = std::make_unique<Used>();
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> started{0};
    std::atomic<bool> queued_ran{false};
    runtime->spawn([&, released] {
        ++started;
        released.wait();
        used->touched.fetch_add(1);
    });
    std::optional<boost::asio::steady_timer> timer(std::in_place, runtime->pool(), 0ms);
    timer->async_wait([&, released](const boost::system::error_code&) {
        ++started;
        released.wait();
        used->touched.fetch_add(1);
    });
    ASSERT_TRUE(wait_until([&] { return started == 2; }));
    // The third worker is free: hold it too, so that the next task stays queued.
    std::promise<void> third;
    runtime->spawn([&, released] {
        third.set_value();
        released.wait();
    });
    third.get_future().wait();
    runtime->spawn([&] { queued_ran = true; });

    EXPECT_FALSE(runtime->shutdown(50ms));
    EXPECT_FALSE(runtime->shutdown(0ms));  // asked again: still running
    runtime->spawn([&] { queued_ran = true; });

    // Whatever the blocked tasks use is still there when they go on.
    release.set_value();
    EXPECT_TRUE(wait_until([&] { return used->touched == 2; }));
    EXPECT_TRUE(runtime->shutdown(GENEROUS_DEADLINE));
    EXPECT_TRUE(runtime->wait_idle(0ms));
    EXPECT_FALSE(queued_ran);
    timer.reset();
    runtime.reset();
    used.reset();
}

// Tasks that return within the limit: the bounded shutdown waits for them
// and answers true, after which the owner may let go of their state.
TEST(RuntimeShutdown, ABoundedShutdownWaitsForTasksThatReturn) {
    Runtime runtime(2);
    auto state = std::make_unique<std::atomic<int>>(0);
    std::promise<void> started, release;
    auto released = release.get_future().share();
    runtime.spawn([&, released] {
        started.set_value();
        released.wait();
        state->store(1);
    });
    started.get_future().wait();
    std::thread owner([&] {
        ASSERT_TRUE(runtime.shutdown(GENEROUS_DEADLINE));
        EXPECT_EQ(state->load(), 1) << "shutdown returned while the task still ran";
        state.reset();
    });
    release.set_value();
    owner.join();
}

}  // namespace
}  // namespace velmora::testing
