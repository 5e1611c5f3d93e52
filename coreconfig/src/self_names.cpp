/*
 * Lists the process names to keep out of the tunnel: the running executable's file name, cut after
 * the last path separator (either slash on Windows), followed by kCoreExecutableName.
 */
#include "coreconfig/self_names.h"

namespace kv::coreconfig {
namespace {

#ifdef _WIN32
constexpr std::string_view kPathSeparators = "\\/";
#else
constexpr std::string_view kPathSeparators = "/";
#endif

}  // namespace

std::vector<std::string> selfProcessNames(std::string_view runningExecutablePath) {
  std::vector<std::string> names;
  const std::size_t separator = runningExecutablePath.find_last_of(kPathSeparators);
  const std::string_view fileName = separator == std::string_view::npos
                                        ? runningExecutablePath
                                        : runningExecutablePath.substr(separator + 1);
  // A path ending in a separator gives an empty file name, which is skipped.
  if (!fileName.empty()) names.emplace_back(fileName);
  names.emplace_back(kCoreExecutableName);
  return names;
}

}  // namespace kv::coreconfig
