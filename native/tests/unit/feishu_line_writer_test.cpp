// The bridge child's input writer: lines go out whole and in order from the
// writer's own thread; a caller waits no longer than it asked when the child
// does not read; a broken pipe fails every later line; a closed writer
// drops what is queued and takes nothing more.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "feishu/line_writer.hpp"
#include "support/wait.hpp"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// A pipe whose writes block until the test lets them through (a child that
// does not read), or fail with a text.
struct PipeControl {
    std::mutex mu;
    std::condition_variable changed;
    bool open = true;  // writes go through
    std::optional<std::string> fail;
    std::string written;
    bool released = false;
    bool blocked = false;  // a write waits

    void let_through() {
        std::lock_guard lock(mu);
        open = true;
        changed.notify_all();
    }
    std::string got() {
        std::lock_guard lock(mu);
        return written;
    }
};

class ControlledPipe final : public platform::ChildInput {
public:
    explicit ControlledPipe(std::shared_ptr<PipeControl> c) : c_(std::move(c)) {}
    ~ControlledPipe() override {
        std::lock_guard lock(c_->mu);
        c_->released = true;
    }
    Status write_all(std::string_view bytes) override {
        std::unique_lock lock(c_->mu);
        c_->blocked = !c_->open;
        c_->changed.wait(lock, [&] { return c_->open; });
        c_->blocked = false;
        if (c_->fail) return err(*c_->fail);
        c_->written.append(bytes);
        return {};
    }

private:
    std::shared_ptr<PipeControl> c_;
};

TEST(LineWriter, AChildThatDoesNotReadHoldsACallerOnlyAsLongAsItWaits) {
    auto control = std::make_shared<PipeControl>();
    control->open = false;
    feishu::LineWriter writer(std::make_unique<ControlledPipe>(control));
    EXPECT_EQ(writer.write("one\n", 20ms).error(), "子进程 20 毫秒内没有读取它的输入");
    EXPECT_EQ(writer.write("two\n", 0ms).error(), "子进程 0 毫秒内没有读取它的输入");
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(control->mu);
        return control->blocked;
    }));
    // Once the child reads again, the queued lines go out whole and in order.
    control->let_through();
    EXPECT_TRUE(writer.write("three\n", 60s).ok());
    EXPECT_EQ(control->got(), "one\ntwo\nthree\n");
}

TEST(LineWriter, ABrokenPipeFailsThatLineAndEveryLaterOne) {
    auto control = std::make_shared<PipeControl>();
    control->fail = "Broken pipe";
    feishu::LineWriter writer(std::make_unique<ControlledPipe>(control));
    EXPECT_EQ(writer.write("one\n", 60s).error(), "Broken pipe");
    {
        std::lock_guard lock(control->mu);
        control->fail.reset();
    }
    EXPECT_EQ(writer.write("two\n", 60s).error(), "Broken pipe");
    EXPECT_EQ(control->got(), "");
}

// Closing never waits for a write under way: the pipe is released once that
// write ends, and what was still queued is dropped.
TEST(LineWriter, ClosingDropsWhatIsQueuedAndReleasesThePipeAfterTheWriteUnderWay) {
    auto control = std::make_shared<PipeControl>();
    control->open = false;
    auto writer = std::make_unique<feishu::LineWriter>(std::make_unique<ControlledPipe>(control));
    EXPECT_FALSE(writer->write("under way\n", 0ms).ok());
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(control->mu);
        return control->blocked;
    }));
    EXPECT_FALSE(writer->write("queued\n", 0ms).ok());
    writer->close();
    EXPECT_EQ(writer->write("late\n", 60s).error(), "sidecar 未启动");
    writer.reset();
    {
        std::lock_guard lock(control->mu);
        EXPECT_FALSE(control->released);  // the write under way still holds it
    }
    control->let_through();
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(control->mu);
        return control->released;
    }));
    EXPECT_EQ(control->got(), "under way\n");
}

}  // namespace
}  // namespace velmora::testing
