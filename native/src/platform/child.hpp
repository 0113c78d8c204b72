// A long-lived child process whose three standard streams are pipes to this
// program (the bot bridge). Its input is written and its two outputs are read
// by whoever takes them; the exit is polled or awaited. Releasing the child
// while it still runs ends it (on Windows a job object that kills it, and
// what it started, when the handle closes).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace velmora::platform {

// The child's standard input.
class ChildInput {
public:
    virtual ~ChildInput() = default;
    // Writes all the bytes. A child that has gone (its end of the pipe
    // closed) gives the system's error text; it never ends this program.
    virtual Status write_all(std::string_view bytes) = 0;
    // Writes are not buffered here; kept for callers that flush after a line.
    virtual Status flush() { return {}; }
};

// One of the child's output streams.
class ChildOutput {
public:
    virtual ~ChildOutput() = default;
    // Blocks until some bytes arrive; 0 at the end of the stream (every
    // holder of the write end has closed it), or the system's error text.
    virtual Result<std::size_t> read_some(char* buffer, std::size_t size) = 0;
};

struct ChildOptions {
    // Added to (or replacing in) the environment the child inherits.
    std::vector<std::pair<std::string, std::string>> extra_env;
    // Windows: CREATE_NO_WINDOW.
    bool no_window = true;
};

class Child {
public:
    // Ends the child when it still runs.
    virtual ~Child() = default;

    // Each stream can be taken once; nothing the second time.
    virtual std::unique_ptr<ChildInput> take_stdin() = 0;
    virtual std::unique_ptr<ChildOutput> take_stdout() = 0;
    virtual std::unique_ptr<ChildOutput> take_stderr() = 0;

    virtual std::int64_t id() const = 0;

    // Does not block: the exit code once the child has exited, nothing while
    // it runs, or the error text when the question cannot be answered.
    virtual Result<std::optional<int>> try_wait() = 0;
    // Blocks until the child has exited. The exit code as a signed 32-bit
    // number (Windows: the DWORD code; Linux: the status, or the signal's
    // number when a signal ended it).
    virtual Result<int> wait() = 0;
    // Ends the child at once (Windows: with this exit code, together with
    // what it started; Linux: SIGKILL). May be called from another thread
    // while one polls or waits for the exit.
    virtual Status kill(int exit_code) = 0;
};

class ChildSpawner {
public:
    virtual ~ChildSpawner() = default;
    // Starts the program (a path, or a bare name found on the search path)
    // with the arguments, the inherited working folder and environment plus
    // `extra_env`, and the three standard streams piped. Only those three
    // handles reach the child. The error is the system's text.
    virtual Result<std::unique_ptr<Child>> spawn(std::string_view program, const std::vector<std::string>& args,
                                                 const ChildOptions& options = {}) = 0;
};

ChildSpawner& system_child_spawner();

}  // namespace velmora::platform
