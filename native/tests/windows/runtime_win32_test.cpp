// The async runtime (Asio thread pool) built with MinGW-w64's posix threads:
// tasks that each block on a child process run side by side on the pool.
#include <gtest/gtest.h>

#include <atomic>

#include "common/runtime.hpp"
#include "platform/process.hpp"
#include "windows/win_support.hpp"

namespace velmora::testing {
namespace {

TEST(Win32Runtime, BlockingChildProcessTasksAllFinish) {
    auto runner = platform::make_system_runner();
    std::atomic<int> ok{0};
    {
        Runtime runtime(4);
        for (int i = 0; i < 12; ++i)
            runtime.spawn([&, i] {
                auto run = runner->run(probe_program(), {"streams", std::to_string(i), "", "0"});
                if (run && run->out == std::to_string(i)) ++ok;
            });
        EXPECT_TRUE(runtime.wait_idle(std::chrono::minutes(2)));
    }
    EXPECT_EQ(ok.load(), 12);
}

}  // namespace
}  // namespace velmora::testing
