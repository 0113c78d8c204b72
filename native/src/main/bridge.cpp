#include "main/bridge.hpp"

#include <cstdint>

#include "common/json_read.hpp"
#include "common/logging.hpp"
#include "common/text.hpp"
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

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-16 unit of a \uXXXX escape starting at text[at] (the backslash),
// or -1.
int escaped_unit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

// The page's message as the JSON reader takes it. JSON.stringify writes a
// lone UTF-16 surrogate (half of an emoji, cut or pasted badly) as an
// escape such as \ud83d, which the reader refuses, and a webview may hand
// on bytes that are not UTF-8; both are read as U+FFFD instead, so such a
// text reaches its command. Escapes are replaced in place (same length),
// only inside strings and only where the backslash starts an escape.
std::string well_formed(std::string_view raw) {
    std::string text = is_valid_utf8(raw) ? std::string(raw) : decode_utf8_lossy(raw);
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            continue;
        }
        if (c == '"') {
            in_string = false;
        } else if (c == '\\') {
            const int unit = escaped_unit(text, i);
            if (unit < 0) {
                ++i;  // the escaped character
                continue;
            }
            const bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
            if (high) {
                const int next = escaped_unit(text, i + 6);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    i += 11;  // a pair
                    continue;
                }
            }
            if (high || low) text.replace(i, 6, "\\ufffd");
            i += 5;
        }
    }
    return text;
}

// Reads only the top-level members of a message, without building it and
// without recursion, until it has seen both "key" and "id".
class LeadingMembers {
public:
    MessageHead head;

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(Json::number_integer_t v) {
        if (depth_ == 1 && member_ == "id") head.id = v;
        return value();
    }
    bool number_unsigned(Json::number_unsigned_t v) {
        if (depth_ == 1 && member_ == "id" && v <= static_cast<Json::number_unsigned_t>(INT64_MAX))
            head.id = static_cast<std::int64_t>(v);
        return value();
    }
    bool number_float(Json::number_float_t, const Json::string_t&) { return value(); }
    bool string(Json::string_t& v) {
        if (depth_ == 1 && member_ == "key") head.key = v;
        return value();
    }
    bool binary(Json::binary_t&) { return value(); }
    bool start_object(std::size_t) {
        ++depth_;
        return true;
    }
    bool key(Json::string_t& name) {
        if (depth_ == 1) member_ = name;
        return true;
    }
    bool end_object() {
        --depth_;
        return value();
    }
    bool start_array(std::size_t) {
        if (depth_ == 0) return false;  // a message is an object
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return value();
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

private:
    // After a whole value: a member of the message is done; stop once both
    // are known.
    bool value() {
        if (depth_ == 1) member_.clear();
        return !(head.key && head.id);
    }
    std::size_t depth_ = 0;
    std::string member_;
};

void log_refusal(const std::string& why) { logging::target("velmora_tray")->warn("bridge: refused {}", why); }

bool on_origin(std::string_view page_uri, const std::string& origin) {
    const std::string prefix = origin + "/";
    return page_uri.substr(0, prefix.size()) == prefix;
}

}  // namespace

Result<Json> read_page_message(std::string_view raw) {
    auto msg = json::parse_bounded(well_formed(raw));
    if (msg) return msg;
    if (msg.error() == json::too_deep_message()) return err("a message nested too deeply: " + msg.error());
    return err("a message that is not JSON: " + msg.error());
}

MessageHead read_message_head(std::string_view raw) {
    const std::string text = well_formed(raw);
    LeadingMembers leading;
    try {
        Json::sax_parse(text.begin(), text.end(), &leading, nlohmann::detail::input_format_t::json, true);
    } catch (const Json::exception&) {
        // what was read so far counts
    }
    return leading.head;
}

Result<Json> Bridge::check(std::string_view raw, std::string_view page_uri) const {
    if (!on_origin(page_uri, origin_)) return err("a message from another origin");
    auto msg = read_page_message(raw);
    if (!msg) return msg;
    if (!msg->is_object()) return err("a message that is not a JSON object");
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

std::optional<std::int64_t> Bridge::refusal_id(std::string_view raw, std::string_view page_uri) const {
    if (!on_origin(page_uri, origin_)) return std::nullopt;
    const MessageHead head = read_message_head(raw);
    if (!head.key || !head.id || !same_secret(*head.key, key_)) return std::nullopt;
    return head.id;
}

void Bridge::reject_refused(std::int64_t id, const std::string& why) {
    settle(id, false, Json("the program refused the call: " + why));
}

bool Bridge::accepts(std::string_view raw, std::string_view page_uri) const {
    auto msg = check(raw, page_uri);
    if (!msg) log_refusal(msg.error());
    return static_cast<bool>(msg);
}

bool Bridge::on_message(std::string_view raw, std::string_view page_uri) {
    auto msg = check(raw, page_uri);
    if (!msg) {
        log_refusal(msg.error());
        // Every request of the page gets an answer, a refused one too.
        if (auto id = refusal_id(raw, page_uri)) reject_refused(*id, msg.error());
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
