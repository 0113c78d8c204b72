// The development page host. It serves the page the program embeds (the same
// bytes, the same content security policy header, the same per-run nonce) on
// 127.0.0.1 with the program's own bridge (main/bridge.hpp): the page's half
// and the native message check and delivery order are the program's; this
// file adds only its transport, same-origin HTTP. Each message of the page is
// a POST to /__velmora/call, and everything native code delivers to the page
// comes down one server-sent event stream per page, /__velmora/events; each
// open stream is one page with a bridge of its own. Calls go through the real
// dispatcher with a real Context; a thread of its own plays the event-loop
// thread. Dialogs are the browser's own confirm and alert.
//
// The bridge script is inserted into index.html as an inline script carrying
// the page's nonce, before the page's first script, so it runs where the
// program injects its own (at document start) and the page's policy stays as
// it is. The run's key lives only in that response, which other origins
// cannot read. The host refuses a request from another origin (Origin
// header) or addressed to another host name (Host header), and the bridge's
// check refuses a message without the key.
#include "tools/page_host.hpp"

#include <httplib.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "commands/dispatcher.hpp"
#include "commands/shell_commands.hpp"
#include "common/logging.hpp"
#include "common/runtime.hpp"
#include "common/settings.hpp"
#include "feishu/bridge.hpp"
#include "main/assets.hpp"
#include "main/bridge.hpp"
#include "main/setup.hpp"
#include "platform/host.hpp"
#include "state/system_helpers.hpp"
#include "telemetry/events.hpp"

namespace velmora::devtools {
namespace {

constexpr const char* kCallPath = "/__velmora/call";
constexpr const char* kEventsPath = "/__velmora/events";

// The transport of the bridge's page half over HTTP. Messages wait until the
// event stream has said hello (its id names the page whose bridge takes
// them); a lost stream rejects what is still waiting, and the browser
// reconnects by itself. Besides the bridge's deliveries (arrays) the stream
// carries the host's own frames: hello, and what the program would show
// outside the page.
constexpr const char* kTransport = R"JS(function (bridge) {
  var PRODUCT = @PRODUCT@, CALL = @CALL@, EVENTS = @EVENTS@;
  var stream = null, waiting = [];
  function post(text) {
    return fetch(CALL + '?stream=' + encodeURIComponent(stream), {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: text,
      cache: 'no-store', credentials: 'same-origin'
    }).then(function (r) {
      return r.text().then(function (t) { if (!r.ok) throw t || ('page host answered ' + r.status); });
    });
  }
  var source = new EventSource(EVENTS + '?key=' + encodeURIComponent(bridge.key));
  source.onmessage = function (e) {
    var m;
    try { m = JSON.parse(e.data); } catch (x) { return; }
    if (Array.isArray(m)) {
      bridge.deliver(m);
    } else if (m.hello) {
      stream = m.hello;
      var w = waiting; waiting = [];
      w.forEach(function (c) { post(c.text).then(c.resolve, c.reject); });
    } else if (m.program) {
      console.info('[program] ' + m.program);
    }
  };
  source.onerror = function () {
    if (stream === null && source.readyState !== EventSource.CLOSED) return;  // still connecting
    stream = null;
    var w = waiting; waiting = [];
    w.forEach(function (c) { c.reject('native bridge connection lost'); });
    bridge.lost('native bridge connection lost');
  };
  // The page stays on its own origin, as in the program's view: a
  // navigation elsewhere is cancelled, and the address of a link that was
  // followed goes through shell.open (the program's scope check and its
  // opener, the system's browser); anything else is only noted. Where the
  // browser has no navigation events this is left to the page.
  if (window.navigation) {
    window.navigation.addEventListener('navigate', function (e) {
      var to;
      try { to = new URL(e.destination.url); } catch (x) { return; }
      if (to.origin === location.origin || !e.cancelable) return;
      e.preventDefault();
      if (!e.userInitiated && !e.sourceElement) {
        console.warn('[program] navigation away from the page refused: ' + to.href);
        return;
      }
      bridge.open(to.href).catch(function (why) { console.warn('[program] not opened: ' + why); });
    });
  }
  // The program shows dialogs after the current event, so the call returns
  // its promise first; here they are the browser's own, title first.
  function dialogText(t, o) { return (o.title || PRODUCT) + '\n\n' + t; }
  function later(fn) { return Promise.resolve().then(fn); }
  return {
    send: function (text) {
      if (stream !== null) return post(text);
      return new Promise(function (resolve, reject) { waiting.push({ text: text, resolve: resolve, reject: reject }); });
    },
    ask: function (t, o) { return later(function () { return window.confirm(dialogText(t, o)); }); },
    message: function (t, o) { return later(function () { window.alert(dialogText(t, o)); return null; }); }
  };
})JS";

std::string replace_all(std::string s, std::string_view what, std::string_view with) {
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

void note(const Json& line) {
    static std::mutex mu;
    std::lock_guard lock(mu);
    std::cerr << "page host: " << dump(line) << std::endl;
}

// The thread that plays the program's event-loop thread.
class EventLoop {
public:
    EventLoop() : guard_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~EventLoop() {
        guard_.reset();
        io_.stop();
        thread_.join();
    }
    void post(std::function<void()> fn) { boost::asio::post(io_, std::move(fn)); }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::thread thread_;
};

class Pages;

// One page, known by the id of its event stream, with a bridge of its own
// for which it is the host (BridgeUi): deliveries go down that stream.
class Page final : public shell::BridgeUi {
public:
    Page(std::string id, const std::string& key, const std::string& origin, Pages& pages);

    const std::string id;
    shell::Bridge bridge;

private:
    void post(std::function<void()> fn) override;
    void deliver(const Json& message) override;
    // The page shows its dialogs itself (the transport's confirm and alert);
    // a dialog asked for by a message nobody answers counts as declined.
    void ask(const std::string& text, const std::string& title, const std::string&,
             std::function<void(bool)> done) override {
        note(Json{{"declined", title + " — " + text}});
        done(false);
    }
    void message(const std::string& text, const std::string& title, const std::string&,
                 std::function<void()> done) override {
        note(Json{{"message", title + " — " + text}});
        done();
    }
    Status open_url(const std::string& url) override;

    Pages& pages_;
};

// The open pages. Broadcasts go to each page's bridge; what a bridge
// delivers goes down its own page's stream. A page whose stream has closed
// is kept (its bridge may still be answering a task) but gets nothing more;
// a development host sees few pages in its life.
class Pages final : public commands::EventSink {
public:
    Pages(commands::Context& ctx, commands::Dispatcher& dispatcher, EventLoop& loop, std::string key)
        : ctx(ctx), dispatcher(dispatcher), loop(loop), key_(std::move(key)) {}

    commands::Context& ctx;
    commands::Dispatcher& dispatcher;
    EventLoop& loop;

    const std::string& key() const { return key_; }

    // A page on the origin its stream was opened from; its first frame
    // says hello with its id.
    std::shared_ptr<Page> open(const std::string& origin) {
        std::lock_guard lock(mu_);
        auto page = std::make_shared<Page>(std::to_string(next_++), key_, origin, *this);
        all_.push_back(page);
        open_[page->id].push_back(frame(Json{{"hello", page->id}}));
        pages_[page->id] = page;
        return page;
    }
    void close(const std::string& id) {
        std::lock_guard lock(mu_);
        open_.erase(id);
        pages_.erase(id);
    }
    std::shared_ptr<Page> find(const std::string& id) {
        std::lock_guard lock(mu_);
        auto it = pages_.find(id);
        return it == pages_.end() ? nullptr : it->second;
    }
    // A frame for one page's stream; dropped when the stream is gone.
    bool send(const std::string& id, const Json& message) {
        {
            std::lock_guard lock(mu_);
            auto it = open_.find(id);
            if (it == open_.end()) return false;
            it->second.push_back(frame(message));
        }
        cv_.notify_all();
        return true;
    }
    // One of the host's own frames for every page.
    void broadcast(const Json& message) {
        {
            std::lock_guard lock(mu_);
            const std::string f = frame(message);
            for (auto& [id, frames] : open_) frames.push_back(f);
        }
        cv_.notify_all();
    }
    void emit(const std::string& name, const Json& payload) override {
        std::vector<std::shared_ptr<Page>> pages;
        {
            std::lock_guard lock(mu_);
            for (auto& [id, page] : pages_) pages.push_back(page);
        }
        for (auto& page : pages) page->bridge.emit(name, payload);
    }
    // The frames to send next on a page's stream: what is queued, a
    // keep-alive comment when nothing came for a while (a gone reader shows
    // when it is written), or nothing once the host shuts down.
    std::optional<std::string> next(const std::string& id) {
        std::unique_lock lock(mu_);
        auto has_frames = [&] {
            auto it = open_.find(id);
            return it != open_.end() && !it->second.empty();
        };
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return down_ || has_frames(); });
        if (down_) return std::nullopt;
        if (!has_frames()) return std::string(": keep-alive\n\n");
        std::string out;
        auto& frames = open_[id];
        for (auto& f : frames) out += f;
        frames.clear();
        return out;
    }
    void shut_down() {
        {
            std::lock_guard lock(mu_);
            down_ = true;
        }
        cv_.notify_all();
    }

private:
    static std::string frame(const Json& message) { return "data: " + dump(message) + "\n\n"; }

    const std::string key_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, std::deque<std::string>> open_;
    std::map<std::string, std::shared_ptr<Page>> pages_;
    std::vector<std::shared_ptr<Page>> all_;
    std::uint64_t next_ = 1;
    bool down_ = false;
};

Page::Page(std::string id, const std::string& key, const std::string& origin, Pages& pages)
    : id(std::move(id)), bridge(key, origin, pages.dispatcher, *this), pages_(pages) {}

void Page::post(std::function<void()> fn) { pages_.loop.post(std::move(fn)); }

void Page::deliver(const Json& message) {
    if (!pages_.send(id, message) && message.is_array() && message.size() > 1 && message[0] == "settle")
        note(Json{{"lost", "an answer for a page that has gone"}, {"id", message[1]}});
}

Status Page::open_url(const std::string& url) { return commands::open_in_shell(pages_.ctx.host, url); }

// The application's face in the page host: no tray, window or desktop
// notification; each request is noted on stderr and shown in the page's
// console. Nobody can answer a native question, so it counts as declined.
class HostShell final : public commands::AppShell {
public:
    void attach(Pages& pages) { pages_ = &pages; }
    void set_update_item(const std::string& title, bool enabled) override {
        say("tray item: " + title + (enabled ? "" : " (disabled)"));
    }
    void show_main_window() override { say("show the main window"); }
    void notify(const std::string& title, const std::string& body) override {
        say("notification: " + title + " — " + body);
    }
    void message_box(const std::string& text) override { say("message box: " + text); }
    bool confirm(const std::string& title, const std::string& text) override {
        say("question declined (nobody answers native questions here): " + title + " — " + text);
        return false;
    }

private:
    void say(const std::string& text) {
        note(Json{{"program", text}});
        if (pages_) pages_->broadcast(Json{{"program", text}});
    }
    Pages* pages_ = nullptr;
};

class PageHost {
public:
    PageHost(commands::Context& ctx, Pages& pages)
        : pages_(pages), nonce_(shell::Bridge::new_key().substr(0, 32)),
          policy_(shell::content_security_policy(ctx.settings.api_base, nonce_)) {}

    // The page's first file: the nonce filled in, the bridge before the
    // first script.
    std::string index_html() const {
        std::string html;
        if (!shell::embedded_bytes("/index.html", html)) return html;
        html = shell::fill_nonce(std::move(html), nonce_);
        std::string transport = kTransport;
        transport = replace_all(transport, "@PRODUCT@", Json(PRODUCT_NAME).dump());
        transport = replace_all(transport, "@CALL@", Json(kCallPath).dump());
        transport = replace_all(transport, "@EVENTS@", Json(kEventsPath).dump());
        const std::string script = shell::bridge_page_script(pages_.key(), transport);
        const std::string tag = "<script nonce=\"" + nonce_ + "\">\n" + script + "</script>\n  ";
        auto at = html.find("<script");
        if (at == std::string::npos) at = html.find("</head>");
        if (at == std::string::npos) at = 0;
        html.insert(at, tag);
        return html;
    }

    void routes(httplib::Server& server, int port) {
        port_ = port;
        index_ = index_html();
        server.Get(kEventsPath, [this](const httplib::Request& req, httplib::Response& res) { events(req, res); });
        server.Post(kCallPath, [this](const httplib::Request& req, httplib::Response& res) { call(req, res); });
        server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { file(req, res); });
    }

private:
    // "http://" + the Host header, when it names this host; the origin the
    // page has. Other names (a rebound DNS name, say) are refused.
    std::optional<std::string> own_origin(const httplib::Request& req) const {
        const std::string host = req.get_header_value("Host");
        const std::string port = ":" + std::to_string(port_);
        if (host != "127.0.0.1" + port && host != "localhost" + port) return std::nullopt;
        return "http://" + host;
    }

    static void refuse(httplib::Response& res, int status, const std::string& why) {
        note(Json{{"refused", why}});
        res.status = status;
        res.set_content(why, "text/plain; charset=utf-8");
    }

    void file(const httplib::Request& req, httplib::Response& res) {
        if (!own_origin(req)) return refuse(res, 403, "refused: not addressed to this page host");
        const std::string path = req.path == "/" ? "/index.html" : req.path;
        std::string bytes;
        if (path == "/index.html") bytes = index_;
        else if (!shell::is_page_file(path) || !shell::embedded_bytes(path, bytes)) {
            res.status = 404;
            res.set_content("not found: " + path, "text/plain; charset=utf-8");
            return;
        }
        res.set_header("Content-Security-Policy", policy_);
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(bytes, std::string(shell::mime_type(path)));
    }

    void events(const httplib::Request& req, httplib::Response& res) {
        const auto origin = own_origin(req);
        if (!origin) return refuse(res, 403, "refused: not addressed to this page host");
        if (req.has_header("Origin") && req.get_header_value("Origin") != *origin)
            return refuse(res, 403, "refused: an event stream for another origin");
        if (req.has_header("Sec-Fetch-Site") && req.get_header_value("Sec-Fetch-Site") != "same-origin")
            return refuse(res, 403, "refused: an event stream for another site");
        if (!shell::same_secret(req.get_param_value("key"), pages_.key()))
            return refuse(res, 403, "refused: an event stream without this run's key");
        auto page = pages_.open(*origin);
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, id = page->id](std::size_t, httplib::DataSink& sink) {
                auto frames = pages_.next(id);
                if (!frames) {
                    sink.done();
                    return true;
                }
                return sink.write(frames->data(), frames->size());
            },
            [this, id = page->id](bool) { pages_.close(id); });
    }

    // One message of a page: the host's own checks of the request, then the
    // bridge's check; the bridge handles it on the event-loop thread and its
    // answer comes down the page's event stream.
    void call(const httplib::Request& req, httplib::Response& res) {
        const auto origin = own_origin(req);
        if (!origin) return refuse(res, 403, "refused: not addressed to this page host");
        const std::string from = req.get_header_value("Origin");
        if (from != *origin) return refuse(res, 403, "refused: a call from another origin");
        if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
            return refuse(res, 415, "refused: a call that is not JSON");
        auto page = pages_.find(req.get_param_value("stream"));
        if (!page) return refuse(res, 409, "the page's event stream is not open");
        auto msg = page->bridge.check(req.body, from + "/");
        if (!msg) {
            // A request of the page's own half is answered like any other,
            // down its stream: rejected with the reason.
            auto id = page->bridge.refusal_id(req.body, from + "/");
            if (!id) return refuse(res, 403, "refused: " + msg.error());
            note(Json{{"refused", msg.error()}, {"id", *id}});
            logging::target("velmora_tray")->warn("bridge: refused {}", msg.error());
            pages_.loop.post([page, id = *id, why = msg.error()] { page->bridge.reject_refused(id, why); });
        } else {
            pages_.loop.post([page, msg = std::move(*msg)] { page->bridge.handle(msg); });
        }
        res.status = 204;
    }

    Pages& pages_;
    const std::string nonce_;
    const std::string policy_;
    std::string index_;
    int port_ = 0;
};

}  // namespace

int serve_page(const PageHostOptions& options) {
    // Every thread started from here on inherits the mask; only sigwait
    // below sees these signals. (Children start with an empty mask: the
    // platform's spawners reset it.)
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    platform::SystemHost system;
    const platform::Host host = system.host();
    logging::init(state::data_dir(host));
    HostShell face;
    Runtime runtime;
    const Settings settings = effective_settings(host.env);
    // Broadcasts go to the pages once they exist (the context needs a sink
    // first, the pages the context).
    struct Forward final : commands::EventSink {
        Pages* to = nullptr;
        void emit(const std::string& name, const Json& payload) override {
            if (to) to->emit(name, payload);
        }
    } events;
    telemetry::EventRecorder telemetry(host, settings, runtime);
    commands::Context ctx{host, settings, runtime, events, telemetry, face};
    commands::Dispatcher dispatcher(ctx, commands::command_table());
    EventLoop loop;
    Pages pages(ctx, dispatcher, loop, shell::Bridge::new_key());
    events.to = &pages;
    face.attach(pages);
    PageHost page(ctx, pages);

    httplib::Server server;
    // Each open page holds a thread with its event stream, and each idle
    // kept-alive connection one for a few seconds; calls return at once.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Headers, bodies and stream frames go out as written, not held back
    // for the peer's acknowledgement.
    server.set_tcp_nodelay(true);
    const int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1")
                                       : (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
    if (port <= 0) {
        std::cerr << "velmora-dev serve-page: cannot listen on 127.0.0.1:" << options.port << "\n";
        return 1;
    }
    page.routes(server, port);
    std::thread serving([&server] { server.listen_after_bind(); });
    if (options.setup) loop.post([&ctx] { shell::setup_app(ctx); });
    std::cout << "http://127.0.0.1:" << port << "/" << std::endl;

    int sig = 0;
    sigwait(&signals, &sig);
    // A bot bridge started from the page ends with the host, as with the
    // program's exit: its stop line, then a kill (a few seconds at the
    // most), and a child still alive whatever its status says (one that
    // said "stopped" and lingers) is ended.
    feishu::bridge_stop_for_exit(ctx.feishu, events);
    pages.shut_down();
    server.stop();
    // Neither the server's idle kept-alive connections nor background work
    // still running (a download, an elevated child) are waited for.
    serving.detach();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace velmora::devtools
