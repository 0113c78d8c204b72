// Reading typed values out of JSON with the reader's messages, for example
// "invalid type: string \"true\", expected a boolean". Command arguments and
// every record read from the web API, a file or the page use these.
#pragma once

#include <cstdint>
#include <string>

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

// Parses text that must hold exactly one JSON value (white space around it is
// allowed). The error is the parser's message.
Result<Json> parse(std::string_view text);

// Compact text of a value; invalid UTF-8 in a string is an error.
Result<std::string> dump(const Json& v);

}  // namespace velmora::json
