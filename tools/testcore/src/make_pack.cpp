// kv_make_corepack OUT.zip NAME=FILE[:MODE]...: a zip whose bytes depend only on
// the files' contents, names and modes (fixed time, no extra fields), so a pack
// made twice from the same stand-in has the same digest.
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// 2026-01-01 00:00:00 UTC; zip keeps it as local DOS time, so run the build in one zone.
constexpr std::time_t kFixedTime = 1767225600;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT.zip NAME=FILE[:MODE]...\n", argv[0]);
    return 2;
  }
  int error = 0;
  zip_t* archive = zip_open(argv[1], ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) {
    std::fprintf(stderr, "cannot create %s (%d)\n", argv[1], error);
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    std::string spec = argv[i];
    auto equals = spec.find('=');
    auto colon = spec.rfind(':');
    if (equals == std::string::npos) return 2;
    std::string name = spec.substr(0, equals);
    unsigned mode = 0644;
    std::string file = spec.substr(equals + 1);
    if (colon != std::string::npos && colon > equals) {
      mode = static_cast<unsigned>(std::strtoul(spec.c_str() + colon + 1, nullptr, 8));
      file = spec.substr(equals + 1, colon - equals - 1);
    }
    zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
    zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      std::fprintf(stderr, "cannot add %s: %s\n", file.c_str(), zip_strerror(archive));
      zip_discard(archive);
      return 1;
    }
    zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), kFixedTime, 0);
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     (0100000u | mode) << 16);
  }
  if (zip_close(archive) != 0) {
    std::fprintf(stderr, "cannot write %s: %s\n", argv[1], zip_strerror(archive));
    zip_discard(archive);
    return 1;
  }
  return 0;
}
