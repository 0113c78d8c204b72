#include "feishu/line_writer.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace velmora::feishu {

namespace {

struct Pending {
    std::string bytes;
    std::promise<Status> done;
};

std::string slow_child_text(std::chrono::milliseconds wait) {
    const auto ms = wait.count();
    const std::string span = ms >= 1000 && ms % 1000 == 0 ? std::to_string(ms / 1000) + " 秒" : std::to_string(ms) + " 毫秒";
    return "子进程 " + span + "内没有读取它的输入";
}

}  // namespace

// Owned by the writer object and by its thread together: the thread may go
// on with a write that blocks long after the object has gone.
struct LineWriter::Shared {
    std::mutex mu;
    std::condition_variable wake;
    std::deque<Pending> queue;
    bool closed = false;
    std::unique_ptr<platform::ChildInput> pipe;  // the thread's alone

    void run() {
        std::optional<std::string> broken;
        for (;;) {
            Pending next;
            {
                std::unique_lock lock(mu);
                wake.wait(lock, [&] { return closed || !queue.empty(); });
                if (closed) break;
                next = std::move(queue.front());
                queue.pop_front();
            }
            Status written = broken ? Status(err(*broken)) : pipe->write_all(next.bytes);
            if (written) (void)pipe->flush();
            else broken = written.error();
            next.done.set_value(std::move(written));
        }
        // Closed: what is still queued is not written; the pipe closes here.
        std::deque<Pending> dropped;
        {
            std::lock_guard lock(mu);
            dropped.swap(queue);
        }
        for (auto& p : dropped) p.done.set_value(err("sidecar 未启动"));
        pipe.reset();
    }
};

LineWriter::LineWriter(std::unique_ptr<platform::ChildInput> pipe) : shared_(std::make_shared<Shared>()) {
    shared_->pipe = std::move(pipe);
    // Detached: a write to a child that never reads again must not hold
    // whoever releases the writer. The thread keeps what it uses alive.
    std::thread([shared = shared_] { shared->run(); }).detach();
}

LineWriter::~LineWriter() { close(); }

Status LineWriter::write(std::string bytes, std::chrono::milliseconds wait) {
    std::future<Status> result;
    {
        std::lock_guard lock(shared_->mu);
        if (shared_->closed) return err("sidecar 未启动");
        Pending p{std::move(bytes), {}};
        result = p.done.get_future();
        shared_->queue.push_back(std::move(p));
    }
    shared_->wake.notify_one();
    if (result.wait_for(wait) != std::future_status::ready) return err(slow_child_text(wait));
    return result.get();
}

void LineWriter::close() {
    {
        std::lock_guard lock(shared_->mu);
        shared_->closed = true;
    }
    shared_->wake.notify_one();
}

}  // namespace velmora::feishu
