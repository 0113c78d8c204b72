// The bridge child's standard input, written from a thread of its own. A
// child that stops reading fills the pipe, and a write to a full pipe blocks
// until the child reads again, which may be never: here only the writer's
// thread waits for that. A caller hands over a whole line and waits for its
// write as long as it chooses; lines go out whole, one after the other, in
// the order they were handed over, so lines of different callers never
// interleave and no lock of the caller is held across a write.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "platform/child.hpp"

namespace velmora::feishu {

class LineWriter {
public:
    // Takes the pipe and starts the writer's thread.
    explicit LineWriter(std::unique_ptr<platform::ChildInput> pipe);
    // Closes (below).
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Queues the bytes and waits at most `wait` for their write to end.
    // The write's error text (later writes fail with it too: the pipe is
    // broken), "sidecar 未启动" once closed, or, when the wait is over first,
    // a sentence saying that the child did not read its input in time; the
    // bytes then stay queued and go out whenever the child reads again.
    Status write(std::string bytes, std::chrono::milliseconds wait);

    // No more writes. Lines still queued are dropped, and the pipe closes (the
    // child sees the end of its input) as soon as no write is under way;
    // a write under way ends when the child reads or goes. Never blocks.
    void close();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace velmora::feishu
