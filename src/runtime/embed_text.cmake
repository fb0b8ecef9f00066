# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DFUNCTION=<qualified name> -P embed_text.cmake
# Writes a source whose function answers the input file's exact bytes.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# One source line per line of the input.
string(REPLACE "'\\x0a'," "'\\x0a',\n  " bytes "${bytes}")
string(REGEX MATCH "^(.*)::([^:]+)$" _ "${FUNCTION}")
set(ns "${CMAKE_MATCH_1}")
set(fn "${CMAKE_MATCH_2}")
file(WRITE "${OUTPUT}"
"// Generated from ${INPUT}; do not edit.
#include <string_view>

namespace ${ns} {
namespace {
constexpr char kBytes[] = {
  ${bytes}'\\0'};
}  // namespace

std::string_view ${fn}() { return std::string_view(kBytes, ${size}); }

}  // namespace ${ns}
")
