# Turns a text file into a C++ source defining `std::string_view NAME()` in
# namespace NS with the file's bytes. Run with -DINPUT= -DOUTPUT= -DNAME= -DNS=.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include <string_view>

namespace ${NS} {
namespace {
const unsigned char bytes[] = {
  ${bytes}0x00};
}  // namespace
std::string_view ${NAME}() { return {reinterpret_cast<const char*>(bytes), ${size}}; }
}  // namespace ${NS}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
