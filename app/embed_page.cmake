# cmake -DINPUT=<html> -DOUTPUT=<cpp> -DPLATFORM_WORD=<Windows|Linux> -P embed_page.cmake
# The page names the system it runs on; its source says Windows, the target's own name.
set(windows_subtitle ">Windows 客户端 ·")
file(READ "${INPUT}" page)
string(FIND "${page}" "${windows_subtitle}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "embed_page: the sign-in subtitle naming the system is missing from ${INPUT}")
endif()
string(REPLACE "${windows_subtitle}" ">${PLATFORM_WORD} 客户端 ·" page "${page}")
file(WRITE "${OUTPUT}.html" "${page}")
file(READ "${OUTPUT}.html" bytes HEX)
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
