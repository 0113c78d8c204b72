#include "main/bridge.hpp"

#include "common/json_read.hpp"
#include "common/logging.hpp"
#include "platform/random.hpp"

namespace velmora::shell {
namespace {

constexpr const char* kInitScript = R"JS((function () {
  'use strict';
  if (window.__VELMORA__) return;
  var KEY = '@KEY@';
  // Where the view takes the page's messages as requests, when it does; its
  // answers then come back as the answer to a waiting request.
  var CHANNEL = '@CHANNEL@';
  function send(msg) {
    msg.key = KEY;
    var text = JSON.stringify(msg);
    if (CHANNEL) {
      // Its answer may carry deliveries (a sync command's answer).
      fetch(CHANNEL, { method: 'POST', body: text, cache: 'no-store' })
        .then(function (r) { return r.status === 200 ? r.json() : []; })
        .then(function (list) { list.forEach(deliver); }, function () {});
      return;
    }
    if (window.chrome && window.chrome.webview) return window.chrome.webview.postMessage(text);
    throw new Error('native bridge unavailable');
  }
  var nextId = 1, pending = new Map(), listeners = new Map();
  function request(msg) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      msg.id = id;
      try { send(msg); } catch (e) { pending.delete(id); reject(String(e && e.message || e)); }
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
  // One answer or event of native code: ["settle", id, ok, value] or
  // ["emit", name, payload].
  function deliver(m) {
    if (m[0] === 'settle') settle(m[1], m[2], m[3]);
    else if (m[0] === 'emit') emit(m[1], m[2]);
  }
  var native = Object.freeze({ deliver: deliver });
  if (CHANNEL && location.href.indexOf(CHANNEL.slice(0, CHANNEL.lastIndexOf('/') + 1)) === 0) {
    (function wait() {
      fetch(CHANNEL + '?wait', { method: 'POST', body: KEY, cache: 'no-store' })
        .then(function (r) { return r.ok ? r.json() : []; })
        .then(function (list) { list.forEach(deliver); wait(); }, function () { setTimeout(wait, 100); });
    })();
  }
  function options(o) { o = o || {}; return { title: String(o.title || ''), dialogKind: String(o.kind || '') }; }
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
      ask: function (text, o) { var m = options(o); m.kind = 'ask'; m.text = String(text); return request(m); },
      message: function (text, o) { var m = options(o); m.kind = 'message'; m.text = String(text); return request(m); }
    }),
    shell: Object.freeze({ open: function (url) { return request({ kind: 'open', url: String(url) }); } })
  });
  // Policy violations and uncaught errors of the page go to the program's log.
  function report(text) { try { send({ kind: 'log', id: 0, text: String(text) }); } catch (e) { /* no bridge */ } }
  document.addEventListener('securitypolicyviolation', function (e) {
    report('content security policy violation: ' + e.violatedDirective + ' ' + (e.blockedURI || 'inline'));
  });
  window.addEventListener('error', function (e) { report('error: ' + e.message + ' at ' + e.filename + ':' + e.lineno); });
  window.addEventListener('unhandledrejection', function (e) { report('unhandled rejection: ' + e.reason); });
  Object.defineProperty(window, '__VELMORA__', { value: api });
  Object.defineProperty(window, '__VELMORA_NATIVE__', { value: native });
})();
)JS";

std::string js_value(const Json& v) {
    // JSON is a JavaScript expression; invalid UTF-8 cannot occur here
    // (answers were checked by the dispatcher) but is replaced to be safe.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

Bridge::Bridge(std::string key, std::string origin, commands::Dispatcher& dispatcher, BridgeUi& ui,
               std::string channel)
    : key_(std::move(key)), origin_(std::move(origin)), channel_(std::move(channel)), dispatcher_(dispatcher), ui_(ui) {}

std::string Bridge::new_key() {
    unsigned char bytes[32];
    platform::random_bytes(bytes, sizeof bytes);
    static const char* hex = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        key += hex[b >> 4];
        key += hex[b & 15];
    }
    return key;
}

std::string Bridge::init_script() const {
    std::string s = kInitScript;
    s.replace(s.find("@KEY@"), 5, key_);
    s.replace(s.find("@CHANNEL@"), 9, channel_);
    return s;
}

void Bridge::settle(std::int64_t id, bool ok, const Json& value) {
    drain();
    ui_.deliver(Json::array({"settle", id, ok, value}));
}

void Bridge::queue(Json message) {
    bool first = false;
    {
        std::lock_guard lock(queued_mu_);
        first = queued_.empty();
        queued_.push_back(std::move(message));
    }
    // One hand-over on the event loop takes everything queued until it runs.
    if (first) ui_.post([this] { drain(); });
}

void Bridge::drain() {
    std::vector<Json> messages;
    {
        std::lock_guard lock(queued_mu_);
        messages.swap(queued_);
    }
    for (const auto& m : messages) ui_.deliver(m);
}

std::string delivery_script(const Json& message) {
    return "window.__VELMORA_NATIVE__.deliver(" + js_value(message) + ");";
}

bool Bridge::on_message(std::string_view raw, std::string_view page_uri) {
    const std::string origin = origin_ + "/";
    if (page_uri.substr(0, origin.size()) != origin) {
        logging::target("velmora_tray")->warn("bridge: refused a message from another origin");
        return false;
    }
    auto msg = json::parse(raw);
    if (!msg || !msg->is_object() || !msg->contains("key") || (*msg)["key"] != key_ || !msg->contains("id") ||
        !(*msg)["id"].is_number_integer()) {
        logging::target("velmora_tray")->warn("bridge: refused a message without this run's key");
        return false;
    }
    // A kind that is not a text is refused here: reading it as one would
    // throw out of the webview's callback and end the program.
    if (auto kind = msg->find("kind"); kind != msg->end() && !kind->is_string()) {
        logging::target("velmora_tray")->warn("bridge: refused a message whose kind is not a text");
        return false;
    }
    const std::int64_t id = (*msg)["id"].get<std::int64_t>();
    auto text = [&](const char* k) {
        auto it = msg->find(k);
        return it != msg->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string kind = text("kind");

    if (kind == "invoke") {
        const Json args = msg->contains("args") ? (*msg)["args"] : Json::object();
        const std::string name = text("name");
        // A sync command (and a name that is none) is answered inside
        // dispatch, on this thread: the answer goes to the page at once. An
        // async one is answered by its task on a worker thread.
        const auto* spec = dispatcher_.find(name);
        if (!spec || spec->kind == commands::Kind::Sync) {
            dispatcher_.dispatch(name, args, [this, id](Result<Json> r) {
                if (r) settle(id, true, *r);
                else settle(id, false, Json(r.error()));
            });
        } else {
            dispatcher_.dispatch(name, args, [this, id](Result<Json> r) {
                queue(Json::array({"settle", id, static_cast<bool>(r), r ? *r : Json(r.error())}));
            });
        }
    } else if (kind == "ask") {
        ui_.ask(text("text"), text("title"), text("dialogKind"), [this, id](bool yes) { settle(id, true, Json(yes)); });
    } else if (kind == "message") {
        ui_.message(text("text"), text("title"), text("dialogKind"), [this, id] { settle(id, true, Json(nullptr)); });
    } else if (kind == "open") {
        if (auto opened = ui_.open_url(text("url")); !opened) {
            settle(id, false, Json(opened.error()));
        } else {
            settle(id, true, Json(nullptr));
        }
    } else if (kind == "log") {
        logging::target("velmora_tray::page")->warn("page: {}", text("text"));
    } else {
        settle(id, false, Json("unknown bridge call: " + kind));
    }
    return true;
}

void Bridge::emit(const std::string& name, const Json& payload) { queue(Json::array({"emit", name, payload})); }

}  // namespace velmora::shell
