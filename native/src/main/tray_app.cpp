#include "main/tray_app.hpp"

#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/ipc.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/notifmsg.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/utils.h>
#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>  // AllowSetForegroundWindow
#endif
#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "commands/shell_commands.hpp"
#include "common/logging.hpp"
#include "common/settings.hpp"
#include "feishu/bridge.hpp"
#include "main/assets.hpp"
#include "main/page_transport.hpp"
#include "main/setup.hpp"
#include "main/tray_actions.hpp"
#include "platform/app_identity.hpp"
#include "platform/process.hpp"
#include "state/system_helpers.hpp"
#include "telemetry/crash_report.hpp"
#include "telemetry/events.hpp"
#include "updater/update_install.hpp"

namespace velmora::shell {
namespace {

auto log() { return logging::target("velmora_tray"); }

// Records of the framework at Info and above go to the program's log, never
// to a dialog (which would hang a headless run).
class FrameworkLog final : public wxLog {
protected:
    void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override {
        auto wx = logging::target("wx");
        const std::string msg = text.utf8_string();
        if (level <= wxLOG_Error) wx->error(msg);
        else if (level == wxLOG_Warning) wx->warn(msg);
        else if (level <= wxLOG_Info) wx->info(msg);
    }
};

constexpr int kMenuBase = wxID_HIGHEST + 100;

int menu_id(TrayItem item) { return kMenuBase + static_cast<int>(item); }

wxBitmap embedded_bitmap(std::string_view path) {
    std::string png;
    if (!embedded_bytes(path, png)) return wxBitmap();
    wxMemoryInputStream in(png.data(), png.size());
    wxImage image(in, wxBITMAP_TYPE_PNG);
    return image.IsOk() ? wxBitmap(image) : wxBitmap();
}

std::string tooltip() { return std::string(PRODUCT_NAME) + " v" + VERSION + " · 右键管理"; }

std::string runtime_dir() {
    if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d && *d) return d;
    return wxFileName::GetTempDir().utf8_string();
}

// The hand-over channel between a second start and the running instance.
std::string ipc_service() {
#ifdef __WXMSW__
    return std::string(APP_ID) + "-" + wxGetUserId().utf8_string();
#else
    return runtime_dir() + "/" + APP_ID + "-" + wxGetUserId().utf8_string() + ".ipc";
#endif
}

// How long a second start tries to reach a running instance that refuses
// the connection (its event loop is still starting), and the bound of the
// whole hand-over, whatever it waits for.
constexpr auto kHandOverRetryFor = std::chrono::seconds(10);
constexpr auto kHandOverLimit = std::chrono::seconds(30);

// Ends this process when the hand-over has not finished within its bound.
// The calls of the hand-over can wait on the running instance, or on
// another program, for as long as that one does not answer (see
// guard_single_instance); the process that makes them cannot end them.
class HandOverWatch {
public:
    HandOverWatch() : thread_([this] { watch(); }) {}
    ~HandOverWatch() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    HandOverWatch(const HandOverWatch&) = delete;
    HandOverWatch& operator=(const HandOverWatch&) = delete;

private:
    void watch() {
        std::unique_lock lock(mu_);
        if (cv_.wait_for(lock, kHandOverLimit, [this] { return done_; })) return;
        log()->warn("single instance: the hand-over to the running instance did not finish within {} s; this start "
                    "ends without it",
                    kHandOverLimit.count());
        spdlog::default_logger()->flush();
        std::fflush(nullptr);
#ifdef __WXMSW__
        // TerminateProcess, not ExitProcess: ExitProcess ends the other
        // threads where they stand and then runs every loaded DLL's detach
        // code, which deadlocks when that code takes a lock an ended thread
        // held (its documented caveat); the main thread is inside user32's
        // DDE calls.
        ::TerminateProcess(::GetCurrentProcess(), 0);
#endif
        std::_Exit(0);
    }

    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;  // last: it starts once the rest is there
};

class HandOverConnection final : public wxConnection {
public:
    explicit HandOverConnection(TrayApp& app) : app_(app) {}
    bool OnExecute(const wxString&, const void*, size_t, wxIPCFormat) override {
        // A second start: show, un-minimise and focus the window. The call
        // runs after this connection is gone (wx deletes it when the second
        // process disconnects), so it holds the application, never `this`.
        TrayApp& app = app_;
        app.CallAfter([&app] { app.bring_window_forward(true); });
        return true;
    }

private:
    TrayApp& app_;
};

class HandOverServer final : public wxServer {
public:
    explicit HandOverServer(TrayApp& app) : app_(app) {}
    wxConnectionBase* OnAcceptConnection(const wxString& topic) override {
        return topic == "show" ? new HandOverConnection(app_) : nullptr;
    }

private:
    TrayApp& app_;
};

}  // namespace

wxMenu* TrayIcon::CreatePopupMenu() {
    auto* menu = new wxMenu;
    menu->Append(menu_id(TrayItem::Show), wxString::FromUTF8("查看插件商店"));
    menu->Append(menu_id(TrayItem::UpdateNow), wxString::FromUTF8(update_title))->Enable(update_enabled);
    menu->AppendSeparator();
    menu->AppendCheckItem(menu_id(TrayItem::AutostartToggle), wxString::FromUTF8("开机自启"))->Check(autostart_checked);
    menu->Append(menu_id(TrayItem::Quit), wxString::FromUTF8("退出"));
    menu->Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
        const int index = e.GetId() - kMenuBase;
        if (index >= 0 && index <= static_cast<int>(TrayItem::Quit))
            app_.on_tray_event(static_cast<TrayItem>(index));
    });
    return menu;
}

bool TrayApp::OnInit() {
    // Start-up, in order: loggers, crash hook, the tray menu's state, the
    // single-instance guard, managed state, handlers, window, tray, setup.
    system_ = std::make_unique<platform::SystemHost>();
    auto host = system_->host();
    logging::init(state::data_dir(host));
    delete wxLog::SetActiveTarget(new FrameworkLog);
    static const Settings crash_settings = effective_settings(host.env);
    telemetry::install_crash_hook(host, crash_settings);
    wxImage::AddHandler(new wxPNGHandler);
    // Notifications and the taskbar show the program under its application
    // identifier (on Windows the process's AppUserModelID, set before any
    // window exists; toasts need a Start menu shortcut carrying the same
    // identifier, which wx makes when it is missing).
    if (auto identity = platform::set_app_identity(APP_ID); !identity) log()->warn("{}", identity.error());
#ifdef __WXMSW__
    wxNotificationMessage::MSWUseToasts(wxString::FromUTF8(PACKAGE_NAME), wxString::FromUTF8(APP_ID));
#endif

    const bool autostart = state::autostart_enabled(host);

    if (!guard_single_instance()) {
        handed_over_ = true;
        return true;
    }

#ifndef __WXMSW__
    // From here on SIGTERM or SIGINT (the session or a terminal asking the
    // program to end) runs the exit's work whenever it comes. The framework
    // hands a signal to the event-loop thread from whatever loop runs there
    // (a dialog's too); one that comes during the start-up below is taken
    // once the event loop runs. (Windows ends a session with messages.)
    for (int sig : {SIGTERM, SIGINT})
        SetSignalHandler(sig, [](int) { static_cast<TrayApp*>(wxTheApp)->on_exit_signal(); });
#endif

    runtime_ = std::make_unique<Runtime>();
    const Settings settings = effective_settings(host.env);
    telemetry_ = std::make_unique<telemetry::EventRecorder>(host, settings, *runtime_);
    context_ = std::make_unique<commands::Context>(commands::Context{host, settings, *runtime_, events_, *telemetry_, *this});
    dispatcher_ = std::make_unique<commands::Dispatcher>(*context_, commands::command_table());
    bridge_ = std::make_unique<Bridge>(Bridge::new_key(), page_origin(), *dispatcher_, *this);
    events_.attach(bridge_.get());

    // The window and its page first: the web view's processes start while
    // the tray and the setup step below keep this thread busy.
    create_window();
    tray_ = std::make_unique<TrayIcon>(*this);
    tray_->autostart_checked = autostart;
    wxIcon icon;
    icon.CopyFromBitmap(embedded_bitmap("/icons/tray.png"));
    tray_->SetIcon(icon, wxString::FromUTF8(tooltip()));
    tray_->Bind(wxEVT_TASKBAR_LEFT_DOWN, [this](wxTaskBarIconEvent&) { on_tray_click(); });
    tray_->Bind(wxEVT_TASKBAR_LEFT_DCLICK, [this](wxTaskBarIconEvent&) { on_tray_click(); });

    // The end of the session. These replace the framework's default
    // handlers, which close the top window and refuse the session's end
    // when that close is refused (a close here only hides the window).
    // wxWidgets 3.2 on Windows turns WM_QUERYENDSESSION into
    // wxEVT_QUERY_END_SESSION sent to the application; processed without a
    // veto, the window procedure answers TRUE, so the session may end.
    // WM_ENDSESSION with wParam TRUE becomes wxEVT_END_SESSION, sent once
    // from the main top window (set below); WM_ENDSESSION with FALSE (the
    // session goes on) is not forwarded. Once WM_ENDSESSION returns, the
    // system may end the process at any time, so the exit's work is done
    // inside the handler. Other ports send neither event (SIGTERM is their
    // session's request to end).
    Bind(wxEVT_QUERY_END_SESSION, [this](wxCloseEvent& e) {
        if (e.CanVeto()) e.Veto(!close_rules_.may_session_end());
    });
    Bind(wxEVT_END_SESSION, [this](wxCloseEvent&) { on_session_end(); });

    log()->info("Velmora tray {} started", VERSION);
    // The setup step: the window stays hidden until the tray or a second
    // start shows it.
    frame_->Hide();
    setup_app(*context_);
    return true;
}

int TrayApp::OnRun() {
    // A second start ends here, without the framework's clean-up: on
    // Windows that ends the DDE instance (DdeUninitialize), which again
    // talks to the running instance.
    if (handed_over_) end_process(0);
    // A signal taken while the start-up still ran ends the program before
    // its loop starts.
    const int code = exit_requested_ ? 0 : wxApp::OnRun();
    // The framework's exit request: the loop has ended.
    if (!exit_work()) end_process(code);
    return code;
}

namespace {

// How many event loops run on this thread inside the main one (a modal
// dialog's, a popup menu's, ...).
std::size_t loops_inside_main() {
#ifdef __WXGTK__
    // Each loop dispatching on the thread adds one to GLib's depth; the main
    // loop's dispatch is the first.
    const int depth = g_main_depth();
    return depth > 1 ? static_cast<std::size_t>(depth - 1) : 0;
#else
    return 0;
#endif
}

// Closes a modal dialog as its cancel button or its close box would; its
// ShowModal answers wxID_CANCEL once its loop gets control again.
void dismiss(wxDialog& dialog) {
#ifdef __WXGTK__
    // A native message dialog runs in gtk_dialog_run, which only a response
    // ends.
    if (GtkWidget* widget = static_cast<GtkWidget*>(dialog.GetHandle()); widget && GTK_IS_DIALOG(widget))
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
    else if (dialog.IsModal())
        dialog.EndModal(wxID_CANCEL);
#else
    if (dialog.IsModal()) dialog.EndModal(wxID_CANCEL);
#endif
}

}  // namespace

void TrayApp::on_exit_signal() {
    if (exit_requested_) return;
    exit_requested_ = true;
    log()->info("asked to end by a signal");
    // Every dialog showing ends as cancelled (the page's question declined,
    // its message closed, a task's question answered no), and none opens
    // any more.
    for (wxDialog* dialog : open_dialogs_) dismiss(*dialog);
    // Still starting up (the main loop exists only while it runs): OnRun
    // ends the program before its loop runs.
    wxEventLoopBase* main = GetMainLoop();
    if (!main) return;
    if (main->IsRunning() && loops_inside_main() <= open_dialogs_.size()) {
        // Once the dialogs' loops have returned, the main loop ends, and
        // OnRun does the exit's work.
        ExitMainLoop();
        return;
    }
    // A loop of something else (a popup menu, a modal loop of the
    // framework's) runs inside the main one and would hold its end: the
    // exit's work runs here and now.
    exit_work();
    end_process(0);
}

int TrayApp::show_dialog(wxDialog& dialog) {
    if (exit_requested_) return wxID_CANCEL;
    open_dialogs_.push_back(&dialog);
    const int answer = dialog.ShowModal();
    std::erase(open_dialogs_, &dialog);
    return answer;
}

bool TrayApp::exit_work(bool session_end) {
    if (exit_started_) return exit_clean_;
    exit_started_ = true;
    // A running bot bridge is stopped (at most about five seconds; at the
    // end of a session about one, then it is ended), and a child still
    // alive whatever the bridge's status ended, before the runtime that its
    // readers and exit watcher run on ends.
    if (context_) {
        feishu::ExitStopTimes times;
        if (session_end) times = {SESSION_END_BRIDGE_GRACE, SESSION_END_KILL_WAIT};
        feishu::bridge_stop_for_exit(context_->feishu, events_, times);
    }
    const std::chrono::milliseconds task_wait = session_end ? SESSION_END_TASK_WAIT : EXIT_TASK_WAIT;
    exit_clean_ = shutdown_runtime(task_wait);
    if (!exit_clean_)
        log()->warn("exit: tasks still running after {} s end with the process",
                    std::chrono::duration<double>(task_wait).count());
    spdlog::default_logger()->flush();
    return exit_clean_;
}

void TrayApp::on_session_end() {
    if (!close_rules_.session_ends()) return;
    log()->info("the session is ending");
    // Inside WM_ENDSESSION on Windows, with the few seconds it allows (see
    // SESSION_END_TASK_WAIT).
    exit_work(true);
    // The exit an exit request would have made, ended here: once this
    // handler returns, the system may end the process at any time.
    end_process(0);
}

int TrayApp::OnExit() {
    // The framework's exit path; the exit's work ran at the end of OnRun
    // (again here only when OnRun did not get there). After it no task runs,
    // so the state the tasks use can go.
    if (!exit_work()) end_process(0);
    if (tray_) tray_->RemoveIcon();
    server_.reset();
    checker_.reset();
    spdlog::default_logger()->flush();
    return wxApp::OnExit();
}

bool TrayApp::guard_single_instance() {
    checker_ = std::make_unique<wxSingleInstanceChecker>();
    const std::string name = std::string(APP_ID) + "-" + wxGetUserId().utf8_string();
#ifdef __WXMSW__
    checker_->Create(wxString::FromUTF8(name));
#else
    checker_->Create(wxString::FromUTF8(name + ".lock"), wxString::FromUTF8(runtime_dir()));
#endif
    const wxString service = wxString::FromUTF8(ipc_service());
    if (checker_->IsAnotherRunning()) {
#ifdef __WXMSW__
        // Windows lets a process take the foreground (SetForegroundWindow,
        // which wxFrame::Raise calls) only when it is the foreground process
        // or one that process allowed; the running instance, woken through
        // the channel below, is neither and would only flash its taskbar
        // button. This start was launched by the user, so it may allow it:
        // AllowSetForegroundWindow, for any process since the running
        // instance's id is not known here.
        ::AllowSetForegroundWindow(ASFW_ANY);
#endif
        // The running instance answers only from its event loop, which its
        // start-up (the setup step's registry runs) can hold for seconds: a
        // refused connection is tried again for a while before giving up.
        //
        // A connection can also wait instead of being refused, for as long
        // as the other side does not answer. On Windows wxClient is DDE
        // (DdeConnect), and a DDE conversation starts with WM_DDE_INITIATE
        // sent to every top-level window of the session (the DDE protocol's
        // documented start); a message sent to a window of another thread
        // returns only once that thread has processed it (SendMessage's
        // documented behaviour): a hung window of any program, or the
        // running instance's own busy event loop, holds it. Wine's DdeConnect broadcasts it through
        // SendMessageTimeout with SMTO_ABORTIFHUNG and no time limit, so it
        // skips only threads that have not looked at their queue for five
        // seconds and waits for the rest. The execute transaction that
        // follows waits at most wx's DDE time-out (5 s, DdeClientTransaction's
        // dwTimeout), and Wine's DdeDisconnect waits up to 10 s for the
        // server's WM_DDE_TERMINATE. Elsewhere wxClient is a socket whose
        // hand-shake read waits for the running instance's loop. So the
        // whole hand-over has a bound of its own; past it this start ends.
        log()->info("single instance: another instance is running; handing over to it");
        HandOverWatch watch;
        wxClient client;
        std::unique_ptr<wxConnectionBase> conn;
        {
            wxLogNull quiet;  // the refusals of the attempts that are retried
            const auto give_up = std::chrono::steady_clock::now() + kHandOverRetryFor;
            for (bool first = true; !conn && (first || std::chrono::steady_clock::now() < give_up); first = false) {
                if (!first) wxMilliSleep(250);
                conn.reset(client.MakeConnection("localhost", service, "show"));
            }
        }
        if (!conn) log()->warn("single instance: the running instance did not answer the hand-over");
        if (conn) {
            conn->Execute("show");
            conn->Disconnect();
        }
        return false;
    }
#ifndef __WXMSW__
    if (wxFileExists(service)) wxRemoveFile(service);  // left by an instance that did not end cleanly
#endif
    server_ = std::make_unique<HandOverServer>(*this);
    if (!server_->Create(service)) log()->warn("single instance: the hand-over channel could not be opened");
    return true;
}

void TrayApp::create_window() {
    frame_ = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(WINDOW_TITLE), wxDefaultPosition, wxSize(760, 610),
                         wxDEFAULT_FRAME_STYLE);
    frame_->SetName("main");
    // The main top window: on Windows the one that forwards the end of the
    // session (rather than the tray icon's hidden window).
    SetTopWindow(frame_);
    // Size and minimum size of the page area, both in logical pixels.
    frame_->SetClientSize(frame_->FromDIP(wxSize(760, 610)));
    frame_->SetMinClientSize(frame_->FromDIP(wxSize(600, 540)));
    frame_->Centre();
    wxIconBundle icons;
    for (const char* p : {"/icons/32x32.png", "/icons/128x128.png"}) {
        wxBitmap bmp = embedded_bitmap(p);
        if (bmp.IsOk()) {
            wxIcon i;
            i.CopyFromBitmap(bmp);
            icons.AddIcon(i);
        }
    }
    if (!icons.IsEmpty()) frame_->SetIcons(icons);

    PageHooks hooks;
    hooks.init_script = bridge_->page_script(program_transport(page_channel()));
    hooks.nonce = Bridge::new_key().substr(0, 32);
    hooks.content_security_policy = content_security_policy(context_->settings.api_base, hooks.nonce);
    hooks.on_message = [this](std::string_view message, std::string_view uri) { bridge_->on_message(message, uri); };
    hooks.accepts = [this](std::string_view message, std::string_view uri) { return bridge_->accepts(message, uri); };
    hooks.on_loaded = [] { log()->info("page loaded"); };
    hooks.open_outside = [this](const std::string& url) {
        if (auto opened = open_url(url); !opened) log()->warn("page view: {} not opened: {}", url, opened.error());
    };
    // A view that cannot show the page keeps the tray working: the log says
    // why, the window shows the text, and the user gets it in a message the
    // first time the window is shown (not at start-up, which may be the
    // session's sign-in).
    hooks.on_unavailable = [this](const std::string& log_text, const std::string& user_text) {
        log()->error("{}", log_text);
        page_problem_ = user_text;
        if (frame_ && frame_->IsShown()) tell_page_problem();
    };
    page_ = create_page_view(frame_, std::move(hooks));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(page_->window(), 1, wxEXPAND);
    frame_->SetSizer(sizer);

    // Closing only hides the window; the tray brings it back. A close that
    // cannot be refused, or one while the session ends, goes through.
    frame_->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        if (close_rules_.on_close(e.CanVeto()) == CloseRules::Close::Hide) {
            e.Veto();
            frame_->Hide();
        } else {
            e.Skip();
        }
    });
    page_->load(page_url());
    // The window starts hidden.
}

void TrayApp::bring_window_forward(bool unminimise) {
    if (!frame_) return;
    frame_->Show();
    if (unminimise && frame_->IsIconized()) frame_->Iconize(false);
    frame_->Raise();
    frame_->SetFocus();
    tell_page_problem();
}

void TrayApp::tell_page_problem() {
    if (page_problem_.empty() || page_problem_told_) return;
    page_problem_told_ = true;
    message(page_problem_, PRODUCT_NAME, "warning", [] {});
}

void TrayApp::on_tray_click() { bring_window_forward(false); }

void TrayApp::on_tray_event(TrayItem item) {
    switch (item) {
        case TrayItem::Show:
            if (!frame_) return;
            bring_window_forward(false);
            events_.emit("tray-menu-show-tab", Json("plugins"));
            break;
        case TrayItem::UpdateNow:
            context_->runtime.spawn([this] { updater::tray_update_now(*context_); });
            break;
        case TrayItem::AutostartToggle: tray_->autostart_checked = toggle_autostart(*context_); break;
        case TrayItem::Quit: quit_now(); break;
    }
}

void TrayApp::quit_now() { end_process(0); }

void TrayApp::end_process(int code) {
    // No child is left half started by a task's thread that the end cuts
    // off (a reg.exe run, the bridge's start).
    platform::stop_process_starts(std::chrono::seconds(2));
    if (tray_) tray_->RemoveIcon();
    spdlog::default_logger()->flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

void TrayApp::post(std::function<void()> fn) { CallAfter(std::move(fn)); }

void TrayApp::set_update_item(const std::string& title, bool enabled) {
    CallAfter([this, title, enabled] {
        if (!tray_) return;
        tray_->update_title = title;
        tray_->update_enabled = enabled;
    });
}

void TrayApp::show_main_window() {
    CallAfter([this] { bring_window_forward(true); });
}

void TrayApp::notify(const std::string& title, const std::string& body) {
    CallAfter([title, body] {
        wxNotificationMessage note(wxString::FromUTF8(title), wxString::FromUTF8(body));
        note.Show(wxNotificationMessage::Timeout_Auto);
    });
}

void TrayApp::message_box(const std::string& text) {
    // Shown after the current event; the caller does not wait for the user.
    message(text, PRODUCT_NAME, "info", [] {});
}

bool TrayApp::confirm(const std::string& title, const std::string& text) {
    // Asked on the event-loop thread; the calling task waits for the answer.
    auto question = std::make_shared<Question>();
    auto result = question->answer.get_future();
    {
        std::lock_guard lock(questions_mu_);
        if (exiting_) return false;  // nobody is left to answer
        questions_.push_back(question);
    }
    CallAfter([this, title, text, question] {
        wxMessageDialog dialog(nullptr, wxString::FromUTF8(text), wxString::FromUTF8(title), wxYES_NO | wxICON_QUESTION);
        question->give(show_dialog(dialog) == wxID_YES);
        std::lock_guard lock(questions_mu_);
        std::erase(questions_, question);
    });
    return result.get();
}

bool TrayApp::shutdown_runtime(std::chrono::milliseconds limit) {
    {
        std::lock_guard lock(questions_mu_);
        exiting_ = true;
        for (auto& q : questions_) q->give(false);
        questions_.clear();
    }
    return !runtime_ || runtime_->shutdown(limit);
}

void TrayApp::deliver(const Json& message) {
    if (page_) page_->deliver(message);
}

namespace {
long icon_style(const std::string& kind) {
    if (kind == "error") return wxICON_ERROR;
    if (kind == "warning") return wxICON_WARNING;
    return wxICON_INFORMATION;
}
}  // namespace

void TrayApp::ask(const std::string& text, const std::string& title, const std::string& kind,
                  std::function<void(bool)> done) {
    // Shown after the current event, so the page's call returns first.
    CallAfter([this, text, title, kind, done = std::move(done)] {
        wxMessageDialog dialog(frame_, wxString::FromUTF8(text),
                               wxString::FromUTF8(title.empty() ? std::string(PRODUCT_NAME) : title),
                               wxYES_NO | icon_style(kind));
        done(show_dialog(dialog) == wxID_YES);
    });
}

void TrayApp::message(const std::string& text, const std::string& title, const std::string& kind,
                      std::function<void()> done) {
    CallAfter([this, text, title, kind, done = std::move(done)] {
        wxMessageDialog dialog(frame_, wxString::FromUTF8(text),
                               wxString::FromUTF8(title.empty() ? std::string(PRODUCT_NAME) : title),
                               wxOK | icon_style(kind));
        show_dialog(dialog);
        done();
    });
}

Status TrayApp::open_url(const std::string& url) {
    return commands::open_in_shell(context_->host, url);
}

}  // namespace velmora::shell
