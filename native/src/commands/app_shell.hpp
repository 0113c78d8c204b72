// What the subsystems may ask of the running application's face: the tray's
// update item, the main window, desktop notifications and message boxes.
// Every call may come from any thread and, but for confirm(), returns at once.
#pragma once

#include <string>

namespace velmora::commands {

class AppShell {
public:
    virtual ~AppShell() = default;
    // The tray item `update_now`: its title and whether it can be clicked.
    virtual void set_update_item(const std::string& title, bool enabled) = 0;
    // Shows, un-minimises and focuses the window `main`.
    virtual void show_main_window() = 0;
    // A desktop notification under the application identifier.
    virtual void notify(const std::string& title, const std::string& body) = 0;
    // A message box titled with the product name, one OK button; the caller
    // never waits for the user.
    virtual void message_box(const std::string& text) = 0;
    // A native Yes/No question without a parent window. Unlike the others,
    // it waits for the user's answer (true: Yes); never call it from the
    // event-loop thread.
    virtual bool confirm(const std::string& title, const std::string& text) = 0;
};

// For hosts without a face (the development harness): does nothing.
class NoShell final : public AppShell {
public:
    void set_update_item(const std::string&, bool) override {}
    void show_main_window() override {}
    void notify(const std::string&, const std::string&) override {}
    void message_box(const std::string&) override {}
    // Nobody can answer: the question counts as declined.
    bool confirm(const std::string&, const std::string&) override { return false; }
};

inline AppShell& no_shell() {
    static NoShell none;
    return none;
}

}  // namespace velmora::commands
