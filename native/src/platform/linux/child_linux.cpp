// The long-lived child on Boost.Process v2 with Asio pipes. The pipes are used
// with blocking calls from the caller's thread; the io_context only owns them
// and is never run. A pipe uses its io_context's service up to its own end,
// and the streams handed out may outlive the child object (the bridge's
// readers hold them while the exit watcher releases the child): the
// io_context is shared by the child and every stream taken from it.
#include <signal.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/process/v2/environment.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/stdio.hpp>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "platform/child.hpp"

extern char** environ;

namespace velmora::platform {
namespace {

namespace asio = boost::asio;
namespace bp = boost::process::v2;

// A write into a pipe whose reader has gone raises SIGPIPE, whose default
// action ends the whole program. The signal is held back on this thread for
// the write; one raised by it is taken off again, so the write just fails
// with EPIPE. Nothing else in the process changes.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeHeld() {
        if (raised_ && !was_pending_) {
            const timespec none{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &none) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    void raised() { raised_ = true; }

private:
    sigset_t pipe_{}, old_{};
    bool was_pending_ = false;
    bool raised_ = false;
};

using SharedContext = std::shared_ptr<asio::io_context>;

class PipeInput final : public ChildInput {
public:
    PipeInput(SharedContext ctx, asio::writable_pipe pipe) : ctx_(std::move(ctx)), pipe_(std::move(pipe)) {}
    Status write_all(std::string_view bytes) override {
        SigpipeHeld held;
        while (!bytes.empty()) {
            boost::system::error_code ec;
            const std::size_t n = pipe_.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
            if (ec == asio::error::interrupted || ec == asio::error::try_again) continue;
            if (ec) {
                if (ec == asio::error::broken_pipe) held.raised();
                return err(ec.message());
            }
            bytes.remove_prefix(n);
        }
        return {};
    }

private:
    SharedContext ctx_;  // declared first: it goes after the pipe
    asio::writable_pipe pipe_;
};

class PipeOutput final : public ChildOutput {
public:
    PipeOutput(SharedContext ctx, asio::readable_pipe pipe) : ctx_(std::move(ctx)), pipe_(std::move(pipe)) {}
    Result<std::size_t> read_some(char* buffer, std::size_t size) override {
        for (;;) {
            boost::system::error_code ec;
            const std::size_t n = pipe_.read_some(asio::buffer(buffer, size), ec);
            if (ec == asio::error::eof) return std::size_t{0};
            if (ec == asio::error::interrupted || ec == asio::error::try_again) continue;
            if (ec) return err(ec.message());
            return n;
        }
    }

private:
    SharedContext ctx_;  // declared first: it goes after the pipe
    asio::readable_pipe pipe_;
};

// The child starts with no signal blocked. A blocked set survives fork and
// exec, and a host that takes its signals with sigwait blocks them in every
// thread (the development page host does): its child could then not be
// ended with SIGTERM or SIGINT, nor take its own Ctrl-C. Runs in the child
// between fork and exec, so only async-signal-safe calls.
struct CleanSignalMask {
    template <class Launcher>
    boost::system::error_code on_exec_setup(Launcher&, const bp::filesystem::path&, const char* const*&) {
        sigset_t none;
        sigemptyset(&none);
        if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) return {errno, boost::system::system_category()};
        return {};
    }
};

// The inherited environment with the extra variables put in place.
std::vector<std::string> child_environment(const ChildOptions& options) {
    std::set<std::string> replaced;
    for (const auto& [name, value] : options.extra_env) replaced.insert(name);
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos && replaced.count(entry.substr(0, eq))) continue;
        env.push_back(entry);
    }
    for (const auto& [name, value] : options.extra_env) env.push_back(name + "=" + value);
    return env;
}

class LinuxChild final : public Child {
public:
    LinuxChild() : ctx_(std::make_shared<asio::io_context>()), in_(*ctx_), out_(*ctx_), err_(*ctx_) {}

    void start(const bp::filesystem::path& exe, const std::vector<std::string>& args, const ChildOptions& options) {
        const std::vector<std::string> env = child_environment(options);
        proc_.emplace(*ctx_, exe, args, bp::process_stdio{in_, out_, err_}, bp::process_environment(env),
                      CleanSignalMask{});
    }

    ~LinuxChild() override {
        // Closing the process object kills a child that still runs.
        proc_.reset();
    }

    std::unique_ptr<ChildInput> take_stdin() override {
        if (!in_.is_open()) return nullptr;
        return std::make_unique<PipeInput>(ctx_, std::move(in_));
    }
    std::unique_ptr<ChildOutput> take_stdout() override {
        if (!out_.is_open()) return nullptr;
        return std::make_unique<PipeOutput>(ctx_, std::move(out_));
    }
    std::unique_ptr<ChildOutput> take_stderr() override {
        if (!err_.is_open()) return nullptr;
        return std::make_unique<PipeOutput>(ctx_, std::move(err_));
    }

    std::int64_t id() const override { return proc_->id(); }

    Result<std::optional<int>> try_wait() override {
        std::lock_guard lock(mu_);
        if (code_) return std::optional<int>(*code_);
        boost::system::error_code ec;
        const bool running = proc_->running(ec);
        if (ec) return err(ec.message());
        if (running) return std::optional<int>();
        code_ = proc_->exit_code();
        return std::optional<int>(*code_);
    }

    Result<int> wait() override {
        std::lock_guard lock(mu_);
        if (code_) return *code_;
        boost::system::error_code ec;
        const int code = proc_->wait(ec);
        if (ec) return err(ec.message());
        code_ = code;
        return code;
    }

    Status kill(int) override {
        // Under the lock that every collection of the exit takes: the child
        // may be ended from another thread than the one watching it (the
        // program's exit), and an id collected in between may name another
        // process already.
        std::lock_guard lock(mu_);
        if (code_) return {};
        if (::kill(static_cast<pid_t>(proc_->id()), SIGKILL) != 0) return err(std::strerror(errno));
        return {};
    }

private:
    SharedContext ctx_;
    asio::writable_pipe in_;
    asio::readable_pipe out_, err_;
    std::optional<bp::process> proc_;
    std::mutex mu_;
    std::optional<int> code_;
};

class LinuxSpawner final : public ChildSpawner {
public:
    Result<std::unique_ptr<Child>> spawn(std::string_view program, const std::vector<std::string>& args,
                                         const ChildOptions& options) override {
        bp::filesystem::path exe(std::string{program});
        if (program.find('/') == std::string_view::npos) {
            exe = bp::environment::find_executable(std::string(program));
            if (exe.empty()) return err("program not found: " + std::string(program));
        }
        auto child = std::make_unique<LinuxChild>();
        try {
            child->start(exe, args, options);
        } catch (const boost::system::system_error& e) {
            return err(e.code().message());
        }
        return std::unique_ptr<Child>(std::move(child));
    }
};

}  // namespace

ChildSpawner& system_child_spawner() {
    static LinuxSpawner spawner;
    return spawner;
}

}  // namespace velmora::platform
