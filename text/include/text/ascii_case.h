// Case folding for names and keywords that are ASCII by definition (adapter names, process
// image names, digests, proxy schemes). Bytes outside A-Z stay as they are, so UTF-8 passes
// through untouched and the result never depends on the process's locale.
#pragma once

#include <string>
#include <string_view>

namespace kv::text {

std::string toLowerAscii(std::string_view text);

}  // namespace kv::text
