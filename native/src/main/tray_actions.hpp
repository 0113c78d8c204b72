// What the tray's menu items do, and how the window's close and the end of
// the session are answered, apart from the window toolkit.
#pragma once

#include <atomic>
#include <chrono>

#include "commands/context.hpp"

namespace velmora::shell {

// "开机自启": flips the autostart value and answers the state read back
// afterwards, which the check mark shows. A failure that changed nothing is
// logged, recorded and told to the user in a message box.
bool toggle_autostart(commands::Context& ctx);

// How long the exit waits for the runtime's tasks that are still running
// (a download, a child process without a time limit, a prompt nobody
// answers) before the process ends without them.
inline constexpr std::chrono::seconds EXIT_TASK_WAIT{3};

// The same waits at the end of a Windows session, where the exit's work runs
// inside WM_ENDSESSION. Windows gives a program about five seconds there:
// a program that has not returned from WM_ENDSESSION by then is listed as
// blocking the sign-out or shut-down ("This app is preventing shutdown")
// and ended if the user goes on, and once the handler returns the process
// may be ended at any moment. So the whole work stays well under that: the
// stop line and one second for the bridge to obey, its job ended, a short
// wait for the end to be recorded, one second for the tasks, the log
// flushed (under three seconds at the most).
inline constexpr std::chrono::milliseconds SESSION_END_BRIDGE_GRACE{1000};
inline constexpr std::chrono::milliseconds SESSION_END_KILL_WAIT{300};
inline constexpr std::chrono::milliseconds SESSION_END_TASK_WAIT{1000};

// The window's close and the end of the user's session. A close that can be
// refused only hides the window (the tray brings it back); a close that
// cannot be refused, or one once the session is ending, goes through. The
// question whether the session may end is always answered yes: the program
// never holds up a log-off, shut-down or restart. The session's end itself
// asks for the exit's work once.
class CloseRules {
public:
    enum class Close { Hide, GoThrough };

    Close on_close(bool can_veto) const {
        return can_veto && !ending_.load() ? Close::Hide : Close::GoThrough;
    }

    // The system asks whether the session may end. The answer is yes; the
    // session may still go on (another program refuses), so nothing changes.
    bool may_session_end() const { return true; }

    // The session is ending now. True the first time: the caller does the
    // exit's work and ends the process before it returns.
    bool session_ends() { return !ending_.exchange(true); }

    bool session_ending() const { return ending_.load(); }

private:
    std::atomic<bool> ending_{false};
};

}  // namespace velmora::shell
