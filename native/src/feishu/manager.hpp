// The bot bridge's shared state: one status record about the one bridge child
// there can be, behind one lock. `FeishuManager` is a reference-counted
// handle to it; the commands, the child's standard-output reader and exit
// watcher, and the exit handling each hold one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "feishu/line_writer.hpp"
#include "platform/child.hpp"

namespace velmora::feishu {

struct FeishuStatus {
    enum class Kind { Idle, Starting, Online, Stopping, Crashed };
    Kind kind = Kind::Idle;
    std::string detail;  // Crashed only

    static FeishuStatus crashed(std::string text) { return {Kind::Crashed, std::move(text)}; }
    bool operator==(const FeishuStatus&) const = default;
};

struct FeishuState {
    FeishuStatus status;
    // The child's standard input, from a successful start until its exit.
    // A writer copies the handle and writes without the lock; the last
    // holder to let go closes the pipe.
    std::shared_ptr<LineWriter> stdin_pipe;
    std::optional<std::string> last_message;  // first 80 characters of the last message's text
    std::uint64_t message_count = 0;          // since the last start
    std::optional<std::uint64_t> started_at_unix;
    bool kill_requested = false;  // the exit watcher then ends the child
    bool child_running = false;   // from a successful spawn until the exit is collected
    // The child itself while it runs; the exit watcher owns it, the exit
    // ends it through this.
    std::weak_ptr<platform::Child> child;
    // Which child the fields describe; each spawn takes the next number, so
    // the tasks of an earlier child never touch a later child's state.
    std::uint64_t generation = 0;
};

class FeishuManager {
public:
    FeishuManager() : shared_(std::make_shared<Shared>()) {}

    class Locked {
    public:
        FeishuState* operator->() { return &state_; }
        FeishuState& operator*() { return state_; }

    private:
        friend class FeishuManager;
        Locked(std::mutex& mu, FeishuState& state) : lock_(mu), state_(state) {}
        std::unique_lock<std::mutex> lock_;
        FeishuState& state_;
    };

    // Holds the one lock of the state for the life of the result.
    Locked lock() const { return Locked(shared_->mu, shared_->state); }

private:
    struct Shared {
        std::mutex mu;
        FeishuState state;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace velmora::feishu
