# cmake -DINPUT=<html> -DOUTPUT=<cpp> -P embed_page.cmake
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" hex_length)
math(EXPR length "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," array "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from assets/ui/index.html. Do not edit.
#include \"app/page.h\"

namespace kv::app {
namespace {
const unsigned char kPage[] = {
${array}
0};
}  // namespace

std::string_view embeddedPage() { return std::string_view(reinterpret_cast<const char*>(kPage), ${length}); }

}  // namespace kv::app
")
