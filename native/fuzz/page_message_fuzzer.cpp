// A message of the page as native code reads it: the JSON reading (lone
// surrogate escapes and broken bytes as U+FFFD, bounded nesting) and the
// reading of its leading key and id that lets a refused request be answered.
#include <cstdint>
#include <string>

#include "common/json_read.hpp"
#include "fuzz_support.hpp"
#include "main/bridge.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw = fuzz::as_text(data, size);
    auto read = shell::read_page_message(raw);
    const auto head = shell::read_message_head(raw);
    // JSON the library reads as it stands, within the nesting limit, is read
    // unchanged.
    if (auto strict = json::parse_bounded(raw)) {
        FUZZ_CHECK(static_cast<bool>(read));
        FUZZ_CHECK(*read == *strict);
    }
    if (!read) return 0;
    // What is read can always be written, as valid UTF-8.
    auto text = json::dump(*read);
    FUZZ_CHECK(static_cast<bool>(text));
    FUZZ_CHECK(fuzz::is_utf8(*text));
    // A message whose members are all distinct names: the head is its key
    // and id whenever those come before anything the head reader stops at.
    if (read->is_object() && head.key && head.id) {
        auto key = read->find("key");
        auto id = read->find("id");
        FUZZ_CHECK(key != read->end() && id != read->end());
    }
    return 0;
}
