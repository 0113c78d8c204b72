// Starting a program with administrator rights. Windows asks the user
// through the UAC prompt ("runas"); the caller waits a bounded time for the
// elevated child and learns how it ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::platform {

// The exit code Windows reports for a process that is still running.
inline constexpr std::uint32_t STILL_ACTIVE_CODE = 259;

struct ElevatedRun {
    enum class Outcome {
        Declined,    // the user refused the prompt
        NotStarted,  // the shell could not launch the program
        NoProcess,   // the shell succeeded but handed back no process
        Exited,      // the child ended within the wait; exit_code is its code
        TimedOut,    // still running after the wait; left running, exit_code is 259
    };
    Outcome outcome = Outcome::NotStarted;
    // Exited: the child's code (1 when it could not be read). TimedOut: 259.
    std::uint32_t exit_code = 1;
    std::string detail;  // the system's text for Declined / NotStarted

    bool succeeded() const { return outcome == Outcome::Exited && exit_code == 0; }
};

class Elevation {
public:
    virtual ~Elevation() = default;

    // Starts `program` (a bare name found on the search path) elevated with
    // `parameters` as its command-line text, hidden, and waits at most
    // `wait` for it to end. A child still running then is left to run.
    virtual ElevatedRun run_elevated(std::string_view program, std::string_view parameters,
                                     std::chrono::milliseconds wait) = 0;

    // Opens `file` elevated in a normal window and returns at once, without
    // a process to wait for: Windows' ShellExecuteW with the verb "runas".
    // The answer is the shell's code: greater than 32 on success, 2 when the
    // file is not there, 5 when the user declined the prompt.
    virtual std::intptr_t open_elevated(const std::filesystem::path& file) = 0;
};

// The shell's codes that callers tell apart.
inline constexpr std::intptr_t SHELL_FILE_NOT_FOUND = 2;
inline constexpr std::intptr_t SHELL_ACCESS_DENIED = 5;

// Windows: ShellExecuteExW / ShellExecuteW with the verb "runas". Linux
// development host: the program runs directly with VELMORA_WINHOST_ELEVATED=1
// in its environment (so the stand-ins treat it as elevated);
// VELMORA_WINHOST_UAC=deny in our environment plays a declined prompt.
std::unique_ptr<Elevation> make_system_elevation();

}  // namespace velmora::platform
