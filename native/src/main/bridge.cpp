#include "main/bridge.hpp"

#include "common/json_read.hpp"
#include "common/logging.hpp"
#include "platform/random.hpp"

namespace velmora::shell {

// bridge_page.js, compiled in (see CMakeLists.txt).
std::string_view bridge_page_js();

namespace {

std::string js_value(const Json& v) {
    // JSON is a JavaScript expression; invalid UTF-8 cannot occur here
    // (answers were checked by the dispatcher) but is replaced to be safe.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

Bridge::Bridge(std::string key, std::string origin, commands::Dispatcher& dispatcher, BridgeUi& ui)
    : key_(std::move(key)), origin_(std::move(origin)), dispatcher_(dispatcher), ui_(ui) {}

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

std::string bridge_page_script(std::string_view key, std::string_view transport) {
    std::string_view half = bridge_page_js();
    while (!half.empty() && (half.back() == '\n' || half.back() == '\r' || half.back() == ' ')) half.remove_suffix(1);
    std::string s(half);
    s += "(" + js_value(Json(std::string(key))) + ", ";
    s += transport;
    s += ");\n";
    return s;
}

std::string Bridge::page_script(std::string_view transport) const { return bridge_page_script(key_, transport); }

Result<Json> Bridge::check(std::string_view raw, std::string_view page_uri) const {
    const std::string origin = origin_ + "/";
    if (page_uri.substr(0, origin.size()) != origin) return err("a message from another origin");
    auto msg = json::parse(raw);
    if (!msg || !msg->is_object()) return err("a message without this run's key");
    auto key = msg->find("key");
    if (key == msg->end() || !key->is_string() || !same_secret(key->get_ref<const std::string&>(), key_))
        return err("a message without this run's key");
    if (auto id = msg->find("id"); id == msg->end() || !id->is_number_integer()) return err("a message without an id");
    // A kind that is not a text is refused here: reading it as one would
    // throw out of the host's callback and end the program.
    if (auto kind = msg->find("kind"); kind != msg->end() && !kind->is_string())
        return err("a message whose kind is not a text");
    return std::move(*msg);
}

namespace {
void log_refusal(const std::string& why) { logging::target("velmora_tray")->warn("bridge: refused {}", why); }
}  // namespace

bool Bridge::accepts(std::string_view raw, std::string_view page_uri) const {
    auto msg = check(raw, page_uri);
    if (!msg) log_refusal(msg.error());
    return static_cast<bool>(msg);
}

bool Bridge::on_message(std::string_view raw, std::string_view page_uri) {
    auto msg = check(raw, page_uri);
    if (!msg) {
        log_refusal(msg.error());
        return false;
    }
    handle(*msg);
    return true;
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

void Bridge::handle(const Json& msg) {
    const std::int64_t id = msg["id"].get<std::int64_t>();
    auto text = [&](const char* k) {
        auto it = msg.find(k);
        return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string kind = text("kind");

    if (kind == "invoke") {
        const Json args = msg.contains("args") ? msg["args"] : Json::object();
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
}

void Bridge::emit(const std::string& name, const Json& payload) { queue(Json::array({"emit", name, payload})); }

}  // namespace velmora::shell
