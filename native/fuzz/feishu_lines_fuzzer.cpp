// The bridge child's output: the line splitter fed in pieces, what each line
// becomes for the page, and what it does to the bridge's state. The first
// byte picks the piece sizes (its low four bits) and the bound of a line (its
// high four: 0 the real bound, otherwise 1 to 16384 bytes, so that inputs
// reach lines longer than the bound); the rest is the byte stream. Inputs
// may be as long as a line nested 200,000 levels deep (see CMakeLists.txt).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_read.hpp"
#include "common/text.hpp"
#include "feishu/manager.hpp"
#include "feishu/protocol.hpp"
#include "fuzz_support.hpp"
#include "json_checks.hpp"

using namespace velmora;
using namespace velmora::feishu;
using velmora::fuzz::nesting;

namespace {

// The rule once more, over the whole stream at once, before any cut.
std::vector<std::string> whole_lines(std::string_view stream) {
    std::vector<std::string> lines;
    while (!stream.empty()) {
        const auto nl = stream.find('\n');
        std::string line(stream.substr(0, nl));
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        stream = nl == std::string_view::npos ? std::string_view{} : stream.substr(nl + 1);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 16;
    const unsigned bound_pick = data[0] >> 4;
    const std::size_t bound = bound_pick == 0 ? MAX_LINE_BYTES : std::size_t{1} << (bound_pick - 1);
    const std::string_view stream = fuzz::as_text(data + 1, size - 1);

    LineSplitter splitter(bound);
    std::vector<OutputLine> split;
    for (std::size_t at = 0; at < stream.size(); at += piece)
        for (auto& line : splitter.feed(stream.substr(at, piece))) split.push_back(std::move(line));
    if (auto last = splitter.finish()) split.push_back(std::move(*last));

    // Lines up to the bound come whole; a longer one is its beginning, at
    // most the bound long, ending where a character ends (at most three
    // bytes of a split character go), valid UTF-8 when the line is.
    const auto whole = whole_lines(stream);
    FUZZ_CHECK(split.size() == whole.size());
    for (std::size_t i = 0; i < split.size(); ++i) {
        const OutputLine& got = split[i];
        FUZZ_CHECK(got.cut == (whole[i].size() > bound));
        if (!got.cut) {
            FUZZ_CHECK(got.text == whole[i]);
            continue;
        }
        FUZZ_CHECK(got.text.size() <= bound && got.text.size() + 3 >= bound);
        FUZZ_CHECK(std::string_view(whole[i]).substr(0, got.text.size()) == got.text);
        if (fuzz::is_utf8(whole[i])) FUZZ_CHECK(fuzz::is_utf8(got.text));
    }

    FeishuState state;
    state.generation = 1;
    state.child_running = true;
    for (const auto& [line, cut] : split) {
        FUZZ_CHECK(line.find('\n') == std::string::npos);
        const auto err_payload = stderr_payload(line);
        const auto out_payload = stdout_payload(line, cut);
        const bool shown = fuzz::is_utf8(line) && !trim(line).empty();
        FUZZ_CHECK(err_payload.has_value() == shown);
        FUZZ_CHECK(out_payload.has_value() == shown);
        if (!shown) continue;
        FUZZ_CHECK((*err_payload)["message"] == line);
        // A cut line is plain text, whatever its beginning parses as.
        if (cut) FUZZ_CHECK(*out_payload == Json({{"event", "info"}, {"message", line}}));
        // Nothing deeper than an outside reader allows reaches the page: the
        // payload is copied and written recursively.
        FUZZ_CHECK(nesting(*out_payload) <= json::MAX_NESTING);
        FUZZ_CHECK(json::dump(*err_payload).ok());
        FUZZ_CHECK(json::dump(*out_payload).ok());

        const auto count = state.message_count;
        (void)apply_event(state, *out_payload, 1);
        FUZZ_CHECK(state.message_count == count || state.message_count == count + 1);
        if (state.last_message) {
            FUZZ_CHECK(fuzz::is_utf8(*state.last_message));
            FUZZ_CHECK(first_chars(*state.last_message, LAST_MESSAGE_CHARS) == *state.last_message);
        }
        // A payload of an earlier child changes nothing.
        FeishuState later;
        later.generation = 2;
        (void)apply_event(later, *out_payload, 1);
        FUZZ_CHECK(later.message_count == 0 && !later.last_message &&
                   later.status.kind == FeishuStatus::Kind::Idle);
        FUZZ_CHECK(json::dump(snapshot_json(state)).ok());
    }
    return 0;
}
