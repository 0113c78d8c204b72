/*
 * Starts children through posix_spawn and collects them by waitpid, either in the calling thread
 * or in a detached one. Each started child should be collected once, since its id may be reused
 * afterwards.
 */
#include "platform/linux/spawn_linux.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace velmora::platform {

int spawn_child(const SpawnSpec& spec, pid_t& pid) {
    // posix_spawn takes mutable char pointers, so the strings are copied first and outlive the
    // call. Program "ls" with args {"-l"} becomes {"ls", "-l", nullptr}.
    std::string program = spec.program;
    std::vector<std::string> args = spec.args;
    std::vector<char*> argv{program.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    std::vector<char*> envp;
    if (spec.environment) {
        env_text = *spec.environment;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (spec.out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, spec.out_fd, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (spec.err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, spec.err_fd, 2);
    else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Actions run in the order added: closing from 3 up must follow the dup2 calls, or the pipe
    // ends would be gone before they were duplicated.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // No signal blocked in the child, whatever the calling thread blocks (a
    // blocked set survives exec).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    char** env = spec.environment ? envp.data() : environ;
    // The search uses this process's PATH, even when the child gets another environment.
    const int rc = spec.search ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), env)
                               : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

int wait_child(pid_t pid) {
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    if (r != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The bare signal number, with no 128 added: SIGKILL yields 9.
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return status;
}

void reap_in_background(pid_t pid) {
    // The id is captured by value because the thread outlives this call.
    std::thread([pid] { wait_child(pid); }).detach();
}

}  // namespace velmora::platform
