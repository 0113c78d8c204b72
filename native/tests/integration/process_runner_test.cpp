/*
 * Starts real `sh` children through the system runner and checks what a caller may rely on: exact
 * bytes from both streams, arguments passed unchanged, an empty stdin and no leaked descriptors. A
 * child that ran gives an ok result even when its exit code is not zero; a program that cannot be
 * started gives an error that names it. `run` comes back with the output and the exit code, while
 * `start_detached` comes back with the child still running.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <thread>

#include "platform/process.hpp"
#include "support/wait.hpp"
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
    // After `sh -c script` the next argument becomes `$0`, so the extra "sh" fills that place and
    // `$@` begins with the first real argument. `cat` would add text after the last bar, or hang,
    // if stdin were not empty.
    std::vector<std::string> argv = {"-c", "printf '%s|' \"$@\"; cat", "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = runner->run("sh", argv);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out, "Velmora Tray|\"/opt/Velmora Tray/app\"||中文|");
}

TEST(ProcessRunner, LargeOutputOnBothStreamsDoesNotDeadlock) {
    auto runner = platform::make_system_runner();
    // 300000 bytes are more than a Linux pipe holds by default (65536), so a runner that read
    // stdout to its end before stderr would wait forever on a child blocked in its second write.
    auto r = runner->run("sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out.size(), 300000u);
    EXPECT_EQ(r->err.size(), 300000u);
}

TEST(ProcessRunner, TheChildInheritsNoDescriptorButItsThreeStreams) {
    // A descriptor of ours without close-on-exec, as a library may leave one.
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(null_fd, 0);
    // `dup2` leaves close-on-exec off on the copy, so descriptor 100 would reach the child unless
    // the runner closes it.
    ASSERT_EQ(::dup2(null_fd, 100), 100);
    ::close(null_fd);
    auto runner = platform::make_system_runner();
    auto r = runner->run("sh", {"-c", "for fd in 0 1 2 100; do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; done"});
    ::close(100);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->out, "0 1 2 ");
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
    const auto gate = dir.path() / "gate";
    const auto marker = dir.path() / "done";
    // The child can only finish once this test opens the gate (it gives up
    // after a minute), so the call must have returned while it still ran.
    const std::string script = "for i in $(seq 600); do [ -e '" + gate.string() + "' ] && break; sleep 0.1; done; touch '" +
                               marker.string() + "'";
    ASSERT_TRUE(runner->start_detached("sh", {"-c", script}).ok());
    EXPECT_FALSE(std::filesystem::exists(marker)) << "start_detached waited for the child";
    std::ofstream(gate).put('1');
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(marker); }));
}

}  // namespace
}  // namespace velmora::testing
