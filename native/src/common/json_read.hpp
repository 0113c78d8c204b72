// Reading typed values out of JSON with the reader's messages, for example
// "invalid type: string \"true\", expected a boolean". Command arguments and
// every record read from the web API, a file or the page use these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace velmora::json {

// How an unexpected value is named in a message: `string "x"`,
// "boolean `true`", "integer `-1`", "floating point `1.5`", "null", "map",
// "sequence".
std::string unexpected(const Json& v);

std::string invalid_type(const Json& v, std::string_view expected);

Result<std::string> read_string(const Json& v);
Result<bool> read_bool(const Json& v);
Result<std::uint32_t> read_u32(const Json& v);
Result<std::int32_t> read_i32(const Json& v);
Result<std::int64_t> read_i64(const Json& v);
Result<std::uint64_t> read_u64(const Json& v);
Result<double> read_f64(const Json& v);

// How deep arrays and objects may nest in text read from outside (web API
// answers, the bot bridge's lines, the page's messages, files on the disk):
// copying, comparing and writing a value recurse once per level, so a deeply
// nested value would overflow a thread's stack later on.
inline constexpr std::size_t MAX_NESTING = 128;

// Parses text that must hold exactly one JSON value (white space around it is
// allowed). The error is the parser's message. Only for text this program
// made itself: whatever comes from outside (the web, the page, files on the
// disk) goes through parse_bounded.
Result<Json> parse(std::string_view text);

// The same, refusing a value whose arrays and objects nest deeper than
// MAX_NESTING with too_deep_message().
Result<Json> parse_bounded(std::string_view text);
std::string too_deep_message();

// Compact text of a value; invalid UTF-8 in a string is an error.
Result<std::string> dump(const Json& v);

// The JSON library's message without its internal tag ("[json.exception.
// parse_error.101] "), as valid UTF-8: a message may quote the bytes that
// failed, each invalid sequence is replaced by U+FFFD.
std::string library_message(const std::exception& e);

// Replaces each invalid UTF-8 sequence in every string and object key of the
// value by U+FFFD, so that the value can always be written as text. Works
// without recursion, whatever the nesting.
void make_valid_utf8(Json& value);

}  // namespace velmora::json
