// The bridge's line protocol, free of any process or thread: command lines
// to the child, the splitting of its output into lines, what each output
// line becomes for the page, and what a line does to the bridge's state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "feishu/config.hpp"
#include "feishu/manager.hpp"

namespace velmora::feishu {

inline constexpr const char* EVENT_NAME = "feishu://event";
inline constexpr std::size_t READ_BUFFER = 8192;
inline constexpr std::size_t LAST_MESSAGE_CHARS = 80;
// The longest output line taken whole, in bytes without its line end.
inline constexpr std::size_t MAX_LINE_BYTES = 1024 * 1024;

// One line of the child's output. A line longer than the bound is `cut`:
// `text` is its beginning, at most the bound long and ending where a UTF-8
// character ends; the rest of it was dropped as it arrived.
struct OutputLine {
    std::string text;
    bool cut = false;
    bool operator==(const OutputLine&) const = default;
};

// Splits a byte stream into lines: a line ends at a line feed, removed with
// one carriage return just before it; the stream's last line needs no line
// feed. What is kept of a line is bounded (`max_line` bytes): a longer line
// is handed on cut as soon as it passes the bound, and its remaining bytes,
// up to its line feed, are dropped unkept; the next line is read as usual.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line = MAX_LINE_BYTES) : max_line_(max_line) {}
    // The lines that the bytes complete (or cut), in order.
    std::vector<OutputLine> feed(std::string_view bytes);
    // At the end of the stream: the unterminated last line, if any.
    std::optional<OutputLine> finish();

private:
    OutputLine cut_line();

    std::size_t max_line_;
    // The current line so far: at most max_line_ + 1 bytes (room for the
    // carriage return of a line exactly max_line_ long).
    std::string partial_;
    bool dropping_ = false;  // inside the rest of a line handed on cut
};

// The longest beginning of `text` of at most `max` bytes that does not end
// inside a UTF-8 character (valid UTF-8 stays valid).
std::string_view utf8_prefix(std::string_view text, std::size_t max);

// A line for the page: nothing for a line that is blank after trimming or
// not valid UTF-8 (the reader skips it and goes on). Standard output: the
// line's JSON value, or {"event":"info","message":<line>} when it is not
// JSON, nests arrays and objects deeper than json::MAX_NESTING, or was cut
// (its beginning alone says nothing). Standard error:
// {"event":"stderr","message":<line>}.
std::optional<Json> stdout_payload(std::string_view line, bool cut = false);
std::optional<Json> stderr_payload(std::string_view line);

// Applies a standard-output payload of child `generation` to the state:
// "connected" -> Online, "stopped" -> Idle, "message" -> one more message and
// the first 80 characters of a text `text`. Payloads of an earlier child
// change nothing, and a "connected" of a child whose exit has been collected
// changes nothing. False when the payload is not to be sent to the page (that
// late "connected", which would show a bot online that has gone).
bool apply_event(FeishuState& state, const Json& payload, std::uint64_t generation);

// The first `n` Unicode scalar values of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

// The start line's value: the settings the child needs; `base_url` is the
// configuration's when present (even empty), else the built-in gateway.
Json start_command(const FeishuConfig& config, const std::string& gateway_base_url);
Json stop_command();

// A command as one line: compact JSON, UTF-8, one line feed.
std::string command_line(const Json& command);

// {"kind":...} with "detail" for Crashed.
Json status_json(const FeishuStatus& status);
// The snapshot `feishu_get_status` answers with.
Json snapshot_json(const FeishuState& state);

}  // namespace velmora::feishu
