# Writes a C++ source that holds INPUT's bytes and returns them from
# orvane::embedded::SYMBOL() as a string_view (a NUL follows the last byte).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include <string_view>

namespace orvane::embedded {
namespace {
constexpr unsigned char bytes[] = {
${bytes}0x00};
}  // namespace

std::string_view ${SYMBOL}() { return {reinterpret_cast<const char*>(bytes), ${size}}; }

}  // namespace orvane::embedded
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
