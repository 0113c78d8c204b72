// The development host has no UAC: the "elevated" child is an ordinary child
// marked through its environment, which the stand-ins (net, reg) honour.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/elevation.hpp"
#include "platform/linux/spawn_linux.hpp"
#include "platform/windows_cmdline.hpp"

extern char** environ;

namespace velmora::platform {
namespace {

bool uac_denied() {
    const char* uac = std::getenv("VELMORA_WINHOST_UAC");
    return uac && std::string_view(uac) == "deny";
}

// The environment of an elevated child: ours, marked as elevated.
std::vector<std::string> elevated_environment() {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "VELMORA_WINHOST_ELEVATED=", 25) != 0) env_text.emplace_back(*e);
    env_text.emplace_back("VELMORA_WINHOST_ELEVATED=1");
    return env_text;
}


// Starts the program hidden (no input, output nowhere) with the elevated
// mark in its environment; `search` looks a bare name up on PATH. Yields
// posix_spawn's result.
int spawn_elevated_child(std::string prog, std::vector<std::string> args, bool search, pid_t& pid) {
    const std::vector<std::string> env_text = elevated_environment();
    SpawnSpec spec{std::move(prog), std::move(args), search, &env_text};
    return spawn_child(spec, pid);
}

class LinuxElevation final : public Elevation {
public:
    // Windows runs any program file it is handed; here the file must be a
    // program of this system (the tests use a small script), and it gains
    // its owner's execute bit first, which a freshly written file lacks.
    std::intptr_t open_elevated(const std::filesystem::path& file) override {
        if (uac_denied()) return SHELL_ACCESS_DENIED;
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return SHELL_FILE_NOT_FOUND;
        if ((st.st_mode & S_IXUSR) == 0) ::chmod(file.c_str(), st.st_mode | S_IXUSR);

        pid_t pid = 0;
        const int rc = spawn_elevated_child(file.string(), {}, false, pid);
        if (rc == ENOENT) return SHELL_FILE_NOT_FOUND;
        if (rc == EACCES || rc == EPERM) return SHELL_ACCESS_DENIED;
        if (rc != 0) return 31;  // no program to open the file with
        // Nobody waits for it; a thread of its own collects it when it ends.
        reap_in_background(pid);
        return 42;  // any value above 32 means success
    }

    ElevatedRun run_elevated(std::string_view program, std::string_view parameters,
                             std::chrono::milliseconds wait) override {
        ElevatedRun run;
        if (uac_denied()) {
            run.outcome = ElevatedRun::Outcome::Declined;
            run.detail = "The operation was canceled by the user. (os error 1223)";
            return run;
        }

        // The shell hands the parameters to the child as its command line;
        // here they become the argument vector the child's runtime would see.
        pid_t pid = 0;
        const int rc = spawn_elevated_child(std::string(program), split_windows_args(parameters), true, pid);
        if (rc != 0) {
            run.outcome = ElevatedRun::Outcome::NotStarted;
            run.detail = std::strerror(rc);
            return run;
        }

        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (true) {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                run.outcome = ElevatedRun::Outcome::Exited;
                if (WIFEXITED(status)) run.exit_code = static_cast<std::uint32_t>(WEXITSTATUS(status));
                else if (WIFSIGNALED(status)) run.exit_code = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
                return run;
            }
            if (r < 0) {  // reaped elsewhere: the code cannot be read
                run.outcome = ElevatedRun::Outcome::Exited;
                run.exit_code = 1;
                return run;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Left running, as Windows leaves it; a thread of its own collects it
        // when it ends so it does not linger as a zombie.
        reap_in_background(pid);
        run.outcome = ElevatedRun::Outcome::TimedOut;
        run.exit_code = STILL_ACTIVE_CODE;
        return run;
    }
};

}  // namespace

std::unique_ptr<Elevation> make_system_elevation() { return std::make_unique<LinuxElevation>(); }

}  // namespace velmora::platform
