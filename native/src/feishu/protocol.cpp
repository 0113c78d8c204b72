#include "feishu/protocol.hpp"

#include "common/json_read.hpp"
#include "common/text.hpp"

namespace velmora::feishu {

std::string_view utf8_prefix(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t end = max;
    // Back to the lead byte of the character that the bound splits, if any.
    auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    std::size_t back = 0;
    while (end > 0 && back < 3 && continuation(end)) {
        --end;
        ++back;
    }
    if (continuation(end)) end = max;  // no character was split: not UTF-8 anyway
    return text.substr(0, end);
}

OutputLine LineSplitter::cut_line() {
    OutputLine line{std::string(utf8_prefix(partial_, max_line_)), true};
    partial_.clear();
    return line;
}

std::vector<OutputLine> LineSplitter::feed(std::string_view bytes) {
    std::vector<OutputLine> lines;
    while (!bytes.empty()) {
        const auto nl = bytes.find('\n');
        const std::string_view part = bytes.substr(0, nl);
        bytes.remove_prefix(nl == std::string_view::npos ? bytes.size() : nl + 1);
        if (!dropping_) {
            // One byte past the bound is kept: it may be the carriage return
            // of a line exactly as long as the bound.
            const std::size_t room = max_line_ + 1 - partial_.size();
            partial_.append(part.substr(0, room));
            if (part.size() > room) {
                lines.push_back(cut_line());
                dropping_ = true;
            }
        }
        if (nl == std::string_view::npos) break;
        if (dropping_) {
            dropping_ = false;  // the end of the line handed on cut
            continue;
        }
        if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
        if (partial_.size() > max_line_) {
            lines.push_back(cut_line());
            continue;
        }
        lines.push_back({std::move(partial_), false});
        partial_.clear();
    }
    return lines;
}

std::optional<OutputLine> LineSplitter::finish() {
    dropping_ = false;
    if (partial_.empty()) return std::nullopt;
    if (partial_.size() > max_line_) return cut_line();
    OutputLine last{std::move(partial_), false};
    partial_.clear();
    return last;
}

namespace {

// Lines the readers hand on: valid UTF-8 with something besides blanks.
bool usable(std::string_view line) { return is_valid_utf8(line) && !trim(line).empty(); }

Json event(const char* name, std::string_view message) {
    Json v = Json::object();
    v["event"] = name;
    v["message"] = std::string(message);
    return v;
}

}  // namespace

std::optional<Json> stdout_payload(std::string_view line, bool cut) {
    if (!usable(line)) return std::nullopt;
    if (cut) return event("info", line);
    // A value nested deeper than every other outside reader allows counts as
    // a line that is not JSON: broadcasting it would copy and write it
    // recursively, once per level, past the end of a thread's stack.
    auto value = json::parse_bounded(line);
    if (!value) return event("info", line);
    return std::move(*value);
}

std::optional<Json> stderr_payload(std::string_view line) {
    if (!usable(line)) return std::nullopt;
    return event("stderr", line);
}

std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < n; ++count) {
        ++i;  // past the lead byte, then past its continuation bytes
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(text.substr(0, i));
}

bool apply_event(FeishuState& state, const Json& payload, std::uint64_t generation) {
    if (!payload.is_object()) return true;
    const auto ev = payload.find("event");
    if (ev == payload.end() || !ev->is_string()) return true;
    const bool current = generation == state.generation;
    const std::string& name = ev->get_ref<const std::string&>();
    if (name == "connected") {
        if (!current || !state.child_running) return false;
        state.status = {FeishuStatus::Kind::Online, {}};
    } else if (name == "stopped") {
        if (current) state.status = {FeishuStatus::Kind::Idle, {}};
    } else if (name == "message") {
        if (!current) return true;
        ++state.message_count;
        const auto text = payload.find("text");
        if (text != payload.end() && text->is_string())
            state.last_message = first_chars(text->get_ref<const std::string&>(), LAST_MESSAGE_CHARS);
    }
    return true;
}

Json start_command(const FeishuConfig& config, const std::string& gateway_base_url) {
    Json v = Json::object();
    v["cmd"] = "start";
    v["app_id"] = config.app_id;
    v["app_secret"] = config.app_secret;
    v["claude_path"] = config.claude_path;
    v["api_key"] = config.api_key;
    v["base_url"] = config.base_url ? *config.base_url : gateway_base_url;
    v["plugin_dirs"] = config.plugin_dirs;
    return v;
}

Json stop_command() { return Json{{"cmd", "stop"}}; }

std::string command_line(const Json& command) {
    return command.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json status_json(const FeishuStatus& status) {
    static constexpr const char* names[] = {"Idle", "Starting", "Online", "Stopping", "Crashed"};
    Json v = Json::object();
    v["kind"] = names[static_cast<int>(status.kind)];
    if (status.kind == FeishuStatus::Kind::Crashed) v["detail"] = status.detail;
    return v;
}

Json snapshot_json(const FeishuState& state) {
    Json v = Json::object();
    v["status"] = status_json(state.status);
    v["last_message"] = state.last_message ? Json(*state.last_message) : Json(nullptr);
    v["message_count"] = state.message_count;
    v["started_at_unix"] = state.started_at_unix ? Json(*state.started_at_unix) : Json(nullptr);
    return v;
}

}  // namespace velmora::feishu
