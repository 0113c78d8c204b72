// Checks every strict record read must pass, shared by the record targets.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/json_read.hpp"
#include "common/record.hpp"
#include "fuzz_support.hpp"

namespace velmora::fuzz {

// Whether any object in the value holds a key twice.
bool has_duplicate_keys(const Json& v);

// Levels of arrays and objects (0 for a scalar), counted without recursing.
std::size_t nesting(const Json& root);

// The strict parser accepts exactly what the library's own parser accepts,
// and builds the same value when no key repeats.
void check_parsers_agree(std::string_view text);

// A record read from the text, when it reads, is written, read back and
// written again to the same value; what is written can be sent as text. A
// refusal has a message.
template <class T>
void check_record(std::string_view text) {
    auto record = json::read_text<T>(text);
    if (!record) {
        FUZZ_CHECK(!record.error().empty());
        return;
    }
    const Json written = json::write(*record);
    auto again = json::read<T>(written);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(json::write(*again) == written);
    FUZZ_CHECK(json::dump(written).ok());
}

}  // namespace velmora::fuzz
