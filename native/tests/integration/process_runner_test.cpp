#include <gtest/gtest.h>

#include <thread>

#include "platform/process.hpp"
#include "support/winhost_env.hpp"

namespace velmora::testing {
namespace {

TEST(ProcessRunner, CapturesBothStreamsAndTheExitCode) {
    auto runner = platform::make_system_runner();
    auto r = runner->run("sh", {"-c", "printf 'out\\r\\nline'; printf 'err text' >&2; exit 3"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_EQ(r->out, "out\r\nline");
    EXPECT_EQ(r->err, "err text");
}

TEST(ProcessRunner, ArgumentsArriveIntactAndStdinIsEmpty) {
    auto runner = platform::make_system_runner();
    const std::vector<std::string> args = {"Velmora Tray", "\"/opt/Velmora Tray/app\"", "", "中文"};
    std::vector<std::string> argv = {"-c", "printf '%s|' \"$@\"; cat", "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = runner->run("sh", argv);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out, "Velmora Tray|\"/opt/Velmora Tray/app\"||中文|");
}

TEST(ProcessRunner, LargeOutputOnBothStreamsDoesNotDeadlock) {
    auto runner = platform::make_system_runner();
    auto r = runner->run("sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out.size(), 300000u);
    EXPECT_EQ(r->err.size(), 300000u);
}

TEST(ProcessRunner, AMissingProgramIsAStartFailureNotACrash) {
    auto runner = platform::make_system_runner();
    auto r = runner->run("velmora-no-such-program", {});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("velmora-no-such-program"), std::string::npos);
    EXPECT_FALSE(runner->start_detached("velmora-no-such-program", {}).ok());
}

TEST(ProcessRunner, StartDetachedDoesNotWait) {
    TempDir dir;
    auto runner = platform::make_system_runner();
    const auto marker = dir.path() / "done";
    ASSERT_TRUE(runner->start_detached("sh", {"-c", "sleep 0.3; touch '" + marker.string() + "'"}).ok());
    EXPECT_FALSE(std::filesystem::exists(marker));
    for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace velmora::testing
