// The core pack: any archive unpacks into the core folder or is refused, writes nothing outside
// that folder, and never takes memory in proportion to what its headers claim (libFuzzer's
// -malloc_limit_mb catches that).
#include <algorithm>
#include <filesystem>

#include "core/core_status.h"
#include "core/pack.h"
#include "core/provision.h"
#include "fuzz_support.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Every path below `root`, so anything new beside the core folder shows.
std::vector<fs::path> everything(const fs::path& root) {
  std::vector<fs::path> paths;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end; !error && it != end;
       it.increment(error)) {
    paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kv::test::TempDir home;
  static const fs::path sibling = [] {
    fs::create_directories(home / "beside");
    return home / "beside";
  }();
  const fs::path folder = home / "data" / "core" / "unpacking";
  kv::core::CoreStatus status;
  auto extracted = kv::core::extractCorePack(kv::fuzz::textOf(data, size), folder, status);
  (void)extracted;
  for (const auto& path : everything(home.path())) {
    auto text = path.string();
    bool inside = text.starts_with(folder.string() + "/") || path == folder || path == folder.parent_path() ||
                  path == folder.parent_path().parent_path() || path == sibling;
    kv::fuzz::require(inside, "nothing is written outside the core folder");
  }
  // Only the pack's own names, as plain files.
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    auto name = it->path().filename().string();
    bool packFile = false;
    for (auto wanted : kv::core::kPackFiles) packFile = packFile || name == wanted;
    kv::fuzz::require(packFile && it->is_regular_file() && !it->is_symlink(), "only the pack's files");
  }
  std::error_code ignored;
  fs::remove_all(home / "data", ignored);
  return 0;
}
