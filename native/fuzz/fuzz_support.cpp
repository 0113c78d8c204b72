#include "fuzz_support.hpp"

#include "common/text.hpp"

namespace velmora::fuzz {

bool is_utf8(std::string_view s) { return decode_utf8_lossy(s) == s; }

}  // namespace velmora::fuzz

// The fuzzers stop at the first finding of the undefined-behaviour checks
// too, also when run by hand without UBSAN_OPTIONS.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
