/*
 * Runs programs either to their end, capturing both output streams and the exit code, or detached
 * with their output discarded. Both ways resolve the name first and start the child through
 * spawn_child. A captured run then closes its own write ends, drains the pipes and collects the
 * child, in that order; a detached one leaves collection to a background thread.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <boost/process/v2/environment.hpp>

#include <cerrno>
#include <system_error>

#include "platform/linux/spawn_linux.hpp"
#include "platform/process.hpp"

namespace velmora::platform {
namespace {

namespace bp = boost::process::v2;

// Resolves a bare program name on PATH the way the system's exec does; a name
// with a slash is taken as it is.
Result<std::string> resolve(std::string_view program) {
    if (program.find('/') != std::string_view::npos) return std::string(program);
    auto exe = bp::environment::find_executable(std::string(program));
    if (exe.empty()) return err("program not found: " + std::string(program));
    return exe.string();
}

std::string error_text(int code) { return std::error_code(code, std::system_category()).message(); }

// Owns one descriptor and closes it on every return path; copying is barred because two owners
// would close the same number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Reads both streams to their ends at once, so that a child filling one
// pipe never blocks while the other is read.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    char buf[16384];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a hang-up may come alone, and the read
            // then yields the remaining bytes or 0 for the end.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // End of stream and read errors both retire the stream, while EINTR leaves it for
                // the next poll.
                fds[i].fd = -1;  // poll ignores negative descriptors
                --open;
            }
        }
    }
}

class LinuxRunner final : public ProcessRunner {
public:
    Result<ProcessOutput> run(std::string_view program, const std::vector<std::string>& args,
                              const ProcessOptions&) override {
        auto exe = resolve(program);
        if (!exe) return err(exe.error());
        int out_pipe[2], err_pipe[2];
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) return err(error_text(errno));
        Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) return err(error_text(errno));
        Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

        pid_t pid = 0;
        SpawnSpec spec{*exe, args};
        spec.out_fd = out_write.get();
        spec.err_fd = err_write.get();
        if (const int rc = spawn_child(spec, pid); rc != 0) return err(error_text(rc));
        // The parent's write ends must go before draining: while one stays open, its pipe never
        // reports its end and drain would wait forever.
        out_write.reset();
        err_write.reset();
        ProcessOutput result;
        drain(out_read.get(), err_read.get(), result.out, result.err);
        // Collected after draining, since a child blocked on a full pipe could not exit.
        result.exit_code = wait_child(pid);
        return result;
    }

    Status start_detached(std::string_view program, const std::vector<std::string>& args) override {
        auto exe = resolve(program);
        if (!exe) return err(exe.error());
        pid_t pid = 0;
        if (const int rc = spawn_child(SpawnSpec{*exe, args}, pid); rc != 0) return err(error_text(rc));
        reap_in_background(pid);
        return {};
    }
};

}  // namespace

std::unique_ptr<ProcessRunner> make_system_runner() { return std::make_unique<LinuxRunner>(); }

// Does nothing here: the duration is ignored and later starts still go through.
void stop_process_starts(std::chrono::milliseconds) {}

}  // namespace velmora::platform
