// Starting a child without copying this process: posix_spawn (a vfork-style
// clone in glibc), so the cost of a start does not grow with the parent's
// memory and threads (a fork of the windowed program copies the page tables
// of the whole web view).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmora::platform {

struct SpawnSpec {
    std::string program;             // a path, or a bare name when `search` is set
    std::vector<std::string> args;   // without the program's own name
    bool search = false;             // look a bare name up on PATH
    const std::vector<std::string>* environment = nullptr;  // nullptr: ours
    int out_fd = -1;                 // standard output; -1: /dev/null
    int err_fd = -1;                 // standard error; -1: /dev/null
};

// Starts the child with standard input from /dev/null and no other
// descriptor of ours open in it. Yields 0 and the child's id, or the error
// number of the start (the program's exec included).
int spawn_child(const SpawnSpec& spec, pid_t& pid);

// Waits for the child; its exit code, or the number of the signal that ended
// it. -1 when it was collected elsewhere.
int wait_child(pid_t pid);

// Collects the child on a thread of its own when it ends, so that a child
// nobody waits for does not linger as a zombie.
void reap_in_background(pid_t pid);

}  // namespace velmora::platform
