// The record of system changes a run leaves on disk, read at the next start: anything it decodes
// to is written back and read again unchanged.
#include "fuzz_support.h"
#include "sysnet/change_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = kv::sysnet::decodeSystemChanges(kv::fuzz::textOf(data, size));
  if (!decoded) return 0;
  auto again = kv::sysnet::decodeSystemChanges(kv::sysnet::encodeSystemChanges(*decoded));
  kv::fuzz::require(again && *again == *decoded, "a written record reads back the same");
  return 0;
}
