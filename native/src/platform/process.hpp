// Child processes. Programs are named by their bare name and found through
// the system's executable search; standard input is empty, both output
// streams are captured in full, no console window is shown on Windows.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velmora::platform {

struct ProcessOutput {
    int exit_code = 0;
    std::string out;  // raw bytes as the child wrote them
    std::string err;
};

struct ProcessOptions {
    // Windows: start with CREATE_NO_WINDOW. Only the PowerShell child of the
    // plugin install is started with a console.
    bool no_window = true;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Runs the program and waits for it without a time limit. A program that
    // cannot be started yields the start error's text.
    virtual Result<ProcessOutput> run(std::string_view program, const std::vector<std::string>& args,
                                      const ProcessOptions& options = {}) = 0;

    // Starts the program and does not wait for it (explorer, rundll32).
    virtual Status start_detached(std::string_view program, const std::vector<std::string>& args) = 0;
};

std::unique_ptr<ProcessRunner> make_system_runner();

// Called just before this process ends itself while other threads may be
// starting children (the runner, the bot bridge, an elevated start): waits
// at most `limit` until none is inside a start, and lets no start begin
// afterwards. A process that ends while one of its threads is inside
// CreateProcessW can leave the new process half made: Windows creates it
// with its first thread suspended and resumes that thread only at the end
// of the call, so it would stay, suspended, for good. Nothing to wait for
// on Linux, where the new process is whole once fork() has returned.
void stop_process_starts(std::chrono::milliseconds limit);

}  // namespace velmora::platform
