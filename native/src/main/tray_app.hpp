// The program's assembly on wxWidgets: loggers, tray, single-instance guard,
// the hidden window with the embedded page, and the event loop.
#pragma once

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/ipc.h>
#include <wx/snglinst.h>
#include <wx/taskbar.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "common/runtime.hpp"
#include "main/bridge.hpp"
#include "main/page_view.hpp"
#include "main/tray_actions.hpp"
#include "platform/host.hpp"



namespace velmora::shell {

inline constexpr const char* WINDOW_TITLE = "Velmora 桌面版助手 · Powered by Velmora";

// The tray menu's items, by the ids the tray handler matches on.
enum class TrayItem { Show, UpdateNow, AutostartToggle, Quit };

class TrayApp;

class TrayIcon final : public wxTaskBarIcon {
public:
    explicit TrayIcon(TrayApp& app) : app_(app) {}
    // The update item's title and state (owned by the update check).
    std::string update_title = "无可用更新";
    bool update_enabled = false;
    bool autostart_checked = false;

protected:
    wxMenu* CreatePopupMenu() override;

private:
    TrayApp& app_;
};

// Forwards broadcasts to the page once it exists; drops them before.
class EventHub final : public commands::EventSink {
public:
    void attach(commands::EventSink* target) { target_.store(target); }
    void emit(const std::string& name, const Json& payload) override {
        if (auto* t = target_.load()) t->emit(name, payload);
    }

private:
    std::atomic<commands::EventSink*> target_{nullptr};
};

// A Yes/No question of a task to the event loop, answered once.
struct Question {
    std::promise<bool> answer;
    std::atomic<bool> answered{false};
    void give(bool yes) {
        if (!answered.exchange(true)) answer.set_value(yes);
    }
};

class TrayApp final : public wxApp, public BridgeUi, public commands::AppShell {
public:
    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;

    void on_tray_event(TrayItem item);
    void on_tray_click();
    void bring_window_forward(bool unminimise);
    // Tells the user, once, why the window shows no page (when it cannot).
    void tell_page_problem();

    // AppShell
    void set_update_item(const std::string& title, bool enabled) override;
    void show_main_window() override;
    void notify(const std::string& title, const std::string& body) override;
    void message_box(const std::string& text) override;
    bool confirm(const std::string& title, const std::string& text) override;
    // "退出": the process ends with code 0 at once; a running bot bridge is
    // left to its own devices.
    [[noreturn]] void quit_now();

private:
    // BridgeUi
    void post(std::function<void()> fn) override;
    void deliver(const Json& message) override;
    void ask(const std::string& text, const std::string& title, const std::string& kind,
             std::function<void(bool)> done) override;
    void message(const std::string& text, const std::string& title, const std::string& kind,
                 std::function<void()> done) override;
    Status open_url(const std::string& url) override;

    bool guard_single_instance();
    void create_window();

    // The exit's work, one routine for every way the program is asked to
    // end (the framework's exit request, SIGTERM/SIGINT, the end of the
    // session); runs once. The bot bridge is stopped and any child of it
    // still alive ended, the runtime's tasks get a bounded time to return,
    // and the log is flushed. True when no task runs any more, so the state
    // may be destroyed; false when some still run (end_process then).
    bool exit_work(bool session_end = false);
    // Ends the process with the code, destroying nothing that a task still
    // running may use; the tray icon goes and the logs are flushed first.
    [[noreturn]] void end_process(int code);
    // The session is ending (the framework's end-of-session event).
    void on_session_end();
    // SIGTERM or SIGINT, taken on the event-loop thread (Linux): open
    // dialogs end as cancelled, and the exit's work runs, whatever loop the
    // thread is in.
    void on_exit_signal();
    // Shows a modal dialog and answers what closed it; once the exit is
    // asked for, answers wxID_CANCEL without showing it.
    int show_dialog(wxDialog& dialog);

    // Ends the runtime's tasks before the state they use goes (see
    // runtime_ below), waiting a bounded time; questions still waiting for
    // the event loop are answered "no" so that no task waits for a loop that
    // has ended. True when no task runs any more.
    bool shutdown_runtime(std::chrono::milliseconds limit);

    std::unique_ptr<platform::SystemHost> system_;
    std::unique_ptr<telemetry::Recorder> telemetry_;
    EventHub events_;
    std::unique_ptr<commands::Context> context_;
    std::unique_ptr<commands::Dispatcher> dispatcher_;
    std::unique_ptr<Bridge> bridge_;
    std::unique_ptr<wxSingleInstanceChecker> checker_;
    std::unique_ptr<wxServer> server_;
    std::unique_ptr<TrayIcon> tray_;
    wxFrame* frame_ = nullptr;
    std::unique_ptr<PageView> page_;
    // What the user is told, the first time the window is shown, when the
    // page's view cannot show the page.
    std::string page_problem_;
    bool page_problem_told_ = false;
    bool handed_over_ = false;
    // Questions of confirm() not answered yet.
    std::mutex questions_mu_;
    std::vector<std::shared_ptr<Question>> questions_;
    bool exiting_ = false;
    // The dialogs showing now, innermost last (event-loop thread).
    std::vector<wxDialog*> open_dialogs_;
    bool exit_requested_ = false;  // a signal asked the program to end
    CloseRules close_rules_;
    bool exit_started_ = false;  // exit_work ran; its answer:
    bool exit_clean_ = false;
    // Declared last, so destroyed first: its tasks use the context, the
    // telemetry and the bridge above, which must outlive every task.
    std::unique_ptr<Runtime> runtime_;
};

}  // namespace velmora::shell
