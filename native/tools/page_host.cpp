// The development page host. It serves the page the program embeds (the same
// bytes, the same content security policy header, the same per-run nonce) on
// 127.0.0.1 and gives it a window.__VELMORA__ of its own, carried over
// same-origin HTTP: each call is a POST to /__velmora/call, and everything
// native code sends to the page (call answers and event broadcasts, in the
// order the program's event loop would deliver them) comes down one
// server-sent event stream per page, /__velmora/events. Calls go through the
// real dispatcher with a real Context; a thread of its own plays the
// event-loop thread. Dialogs are the browser's own confirm and alert.
//
// The bridge script is inserted into index.html as an inline script carrying
// the page's nonce, before the page's first script, so it runs where the
// program injects its own (at document start) and the page's policy stays as
// it is. The run's key lives only in that response, which other origins
// cannot read. The host refuses a call without the key, from another origin
// (Origin header), or addressed to another host name (Host header).
#include "tools/page_host.hpp"

#include <httplib.h>
#include <openssl/crypto.h>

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
#include "common/json_read.hpp"
#include "common/logging.hpp"
#include "common/runtime.hpp"
#include "common/settings.hpp"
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

// window.__VELMORA__ over HTTP. Calls wait until the event stream has said
// hello (its id names where their answers go); a lost stream rejects what is
// still pending, and the browser reconnects by itself.
constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  if (window.__VELMORA__) return;
  var KEY = '@KEY@';
  var PRODUCT = '@PRODUCT@';
  var nextId = 1, pending = new Map(), waiting = [], listeners = new Map(), stream = null;

  function text(e) { return String(e && e.message !== undefined ? e.message : e); }
  function post(msg) {
    msg.key = KEY;
    msg.stream = stream;
    return fetch('@CALL@', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(msg),
      cache: 'no-store', credentials: 'same-origin'
    }).then(function (r) {
      return r.text().then(function (t) { if (!r.ok) throw t || ('page host answered ' + r.status); });
    });
  }
  function request(msg) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      msg.id = id;
      function go() {
        pending.set(id, { resolve: resolve, reject: reject });
        post(msg).catch(function (e) { if (pending.delete(id)) reject(text(e)); });
      }
      if (stream !== null) go(); else waiting.push({ go: go, reject: reject });
    });
  }
  function settle(id, ok, value) {
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    (ok ? p.resolve : p.reject)(value);
  }
  function emit(event, payload) {
    (listeners.get(event) || []).slice().forEach(function (h) {
      try { h(payload); } catch (e) { console.error(e); }
    });
  }
  var source = new EventSource('@EVENTS@?key=' + encodeURIComponent(KEY));
  source.onmessage = function (e) {
    var m;
    try { m = JSON.parse(e.data); } catch (x) { return; }
    if (m.hello) {
      stream = m.hello;
      var w = waiting; waiting = [];
      w.forEach(function (c) { c.go(); });
    } else if (m.settle) {
      settle(m.settle[0], m.settle[1], m.settle[2]);
    } else if (m.event !== undefined) {
      emit(m.event, m.payload);
    } else if (m.program) {
      console.info('[program] ' + m.program);
    }
  };
  source.onerror = function () {
    if (stream === null && source.readyState !== EventSource.CLOSED) return;  // still connecting
    stream = null;
    var lost = Array.from(pending.values()).concat(waiting);
    pending.clear(); waiting = [];
    lost.forEach(function (p) { p.reject('native bridge connection lost'); });
  };

  // The program shows dialogs after the current event, so the call returns
  // its promise first; here they are the browser's own, title first.
  function dialogText(t, o) { return (String((o && o.title) || '') || PRODUCT) + '\n\n' + String(t); }
  function later(fn) { return Promise.resolve().then(fn); }
  var api = Object.freeze({
    invoke: function (name, args) {
      return request({ kind: 'invoke', name: String(name), args: args === undefined ? {} : args });
    },
    listen: function (event, handler) {
      var list = listeners.get(event) || [];
      list.push(handler);
      listeners.set(event, list);
      return Promise.resolve(function () {
        var l = listeners.get(event) || [];
        var i = l.indexOf(handler);
        if (i >= 0) l.splice(i, 1);
      });
    },
    dialog: Object.freeze({
      ask: function (t, o) { return later(function () { return window.confirm(dialogText(t, o)); }); },
      message: function (t, o) { return later(function () { window.alert(dialogText(t, o)); return null; }); }
    }),
    shell: Object.freeze({ open: function (url) { return request({ kind: 'open', url: String(url) }); } })
  });
  // Policy violations and uncaught errors of the page go to the host's log.
  function report(t) { post({ kind: 'log', id: 0, text: String(t) }).catch(function () {}); }
  document.addEventListener('securitypolicyviolation', function (e) {
    report('content security policy violation: ' + e.violatedDirective + ' ' + (e.blockedURI || 'inline'));
  });
  window.addEventListener('error', function (e) { report('error: ' + e.message + ' at ' + e.filename + ':' + e.lineno); });
  window.addEventListener('unhandledrejection', function (e) { report('unhandled rejection: ' + text(e.reason)); });
  Object.defineProperty(window, '__VELMORA__', { value: api });
})();
)JS";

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

// One page's event stream: the frames not yet sent.
struct Stream {
    std::string id;
    std::deque<std::string> frames;
};

// The open event streams. Broadcasts go to each; an answer goes to the
// stream of the page that called.
class Streams final : public commands::EventSink {
public:
    std::shared_ptr<Stream> open() {
        auto s = std::make_shared<Stream>();
        std::lock_guard lock(mu_);
        s->id = std::to_string(next_++);
        s->frames.push_back(frame(Json{{"hello", s->id}}));
        streams_[s->id] = s;
        return s;
    }
    void close(const std::string& id) {
        std::lock_guard lock(mu_);
        streams_.erase(id);
    }
    bool known(const std::string& id) {
        std::lock_guard lock(mu_);
        return streams_.count(id) != 0;
    }
    // False when the stream is gone.
    bool send(const std::string& id, const Json& message) {
        {
            std::lock_guard lock(mu_);
            auto it = streams_.find(id);
            if (it == streams_.end()) return false;
            it->second->frames.push_back(frame(message));
        }
        cv_.notify_all();
        return true;
    }
    void broadcast(const Json& message) {
        {
            std::lock_guard lock(mu_);
            const std::string f = frame(message);
            for (auto& [id, s] : streams_) s->frames.push_back(f);
        }
        cv_.notify_all();
    }
    void emit(const std::string& name, const Json& payload) override {
        broadcast(Json{{"event", name}, {"payload", payload}});
    }
    // The frames to send next: what is queued, a keep-alive comment when
    // nothing came for a while (a gone reader shows when it is written), or
    // nothing once the host shuts down.
    std::optional<std::string> next(Stream& s) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return down_ || !s.frames.empty(); });
        if (down_) return std::nullopt;
        if (s.frames.empty()) return std::string(": keep-alive\n\n");
        std::string out;
        for (auto& f : s.frames) out += f;
        s.frames.clear();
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

    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, std::shared_ptr<Stream>> streams_;
    std::uint64_t next_ = 1;
    bool down_ = false;
};

// The application's face in the page host: no tray, window or desktop
// notification; each request is noted on stderr and shown in the page's
// console. Nobody can answer a native question, so it counts as declined.
class HostShell final : public commands::AppShell {
public:
    explicit HostShell(Streams& streams) : streams_(streams) {}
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
        streams_.broadcast(Json{{"program", text}});
    }
    Streams& streams_;
};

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

bool same_secret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

class PageHost {
public:
    PageHost(commands::Context& ctx, commands::Dispatcher& dispatcher, Streams& streams, EventLoop& loop)
        : ctx_(ctx), dispatcher_(dispatcher), streams_(streams), loop_(loop), key_(shell::Bridge::new_key()),
          nonce_(shell::Bridge::new_key().substr(0, 32)),
          policy_(shell::content_security_policy(ctx.settings.api_base, nonce_)) {}

    // The page's first file: the nonce filled in, the bridge before the
    // first script.
    std::string index_html() const {
        std::string html;
        if (!shell::embedded_bytes("/index.html", html)) return html;
        html = shell::fill_nonce(std::move(html), nonce_);
        std::string script = kBridgeScript;
        script = replace_all(script, "@KEY@", key_);
        script = replace_all(script, "@PRODUCT@", PRODUCT_NAME);
        script = replace_all(script, "@CALL@", kCallPath);
        script = replace_all(script, "@EVENTS@", kEventsPath);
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
        if (!same_secret(req.get_param_value("key"), key_))
            return refuse(res, 403, "refused: an event stream without this run's key");
        auto stream = streams_.open();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, stream](std::size_t, httplib::DataSink& sink) {
                auto frames = streams_.next(*stream);
                if (!frames) {
                    sink.done();
                    return true;
                }
                return sink.write(frames->data(), frames->size());
            },
            [this, stream](bool) { streams_.close(stream->id); });
    }

    void call(const httplib::Request& req, httplib::Response& res) {
        const auto origin = own_origin(req);
        if (!origin) return refuse(res, 403, "refused: not addressed to this page host");
        if (req.get_header_value("Origin") != *origin) return refuse(res, 403, "refused: a call from another origin");
        if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
            return refuse(res, 415, "refused: a call that is not JSON");
        auto msg = json::parse(req.body);
        if (!msg || !msg->is_object() || !msg->contains("key") || !(*msg)["key"].is_string() ||
            !same_secret((*msg)["key"].get<std::string>(), key_))
            return refuse(res, 403, "refused: a call without this run's key");
        if (!msg->contains("id") || !(*msg)["id"].is_number_integer())
            return refuse(res, 400, "refused: a call without an id");
        auto text = [&](const char* k) {
            auto it = msg->find(k);
            return it != msg->end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        const std::string kind = text("kind");
        if (kind == "log") {
            note(Json{{"page", text("text")}});
            res.status = 204;
            return;
        }
        const std::string stream = text("stream");
        if (!streams_.known(stream)) return refuse(res, 409, "the page's event stream is not open");
        const std::int64_t id = (*msg)["id"].get<std::int64_t>();
        if (kind == "invoke") {
            const Json args = msg->contains("args") ? (*msg)["args"] : Json::object();
            loop_.post([this, stream, id, name = text("name"), args] {
                dispatcher_.dispatch(name, args, [this, stream, id](Result<Json> r) {
                    // Answers queue behind the events sent before them, as
                    // on the program's event loop.
                    if (r) settle(stream, id, true, *r);
                    else settle(stream, id, false, Json(r.error()));
                });
            });
        } else if (kind == "open") {
            loop_.post([this, stream, id, url = text("url")] {
                if (auto opened = commands::open_in_shell(ctx_.host, url); !opened)
                    settle(stream, id, false, Json(opened.error()));
                else
                    settle(stream, id, true, Json(nullptr));
            });
        } else {
            settle(stream, id, false, Json("unknown bridge call: " + kind));
        }
        res.status = 204;  // the answer comes down the event stream
    }

    void settle(const std::string& stream, std::int64_t id, bool ok, const Json& value) {
        if (!streams_.send(stream, Json{{"settle", Json::array({id, ok, value})}}))
            note(Json{{"lost", "an answer for a page that has gone"}, {"id", id}});
    }

    commands::Context& ctx_;
    commands::Dispatcher& dispatcher_;
    Streams& streams_;
    EventLoop& loop_;
    const std::string key_;
    const std::string nonce_;
    const std::string policy_;
    std::string index_;
    int port_ = 0;
};

}  // namespace

int serve_page(const PageHostOptions& options) {
    // Every thread started from here on inherits the mask; only sigwait
    // below sees these signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    platform::SystemHost system;
    const platform::Host host = system.host();
    logging::init(state::data_dir(host));
    Streams streams;
    HostShell face(streams);
    Runtime runtime;
    const Settings settings = effective_settings(host.env);
    telemetry::EventRecorder telemetry(host, settings, runtime);
    commands::Context ctx{host, settings, runtime, streams, telemetry, face};
    commands::Dispatcher dispatcher(ctx, commands::command_table());
    EventLoop loop;
    PageHost page(ctx, dispatcher, streams, loop);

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
    streams.shut_down();
    server.stop();
    // Neither the server's idle kept-alive connections nor background work
    // still running (a download, an elevated child) are waited for.
    serving.detach();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace velmora::devtools
