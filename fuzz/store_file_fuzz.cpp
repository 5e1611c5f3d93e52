// config.json as found on disk: anything decodes to a record, and that record written back and
// read again is the same record.
#include "fuzz_support.h"
#include "store/store.h"
#include "support/fake_sealer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kv::test::FakeSealer sealer;
  auto decoded = kv::decodeStoreFile(kv::fuzz::textOf(data, size), sealer);
  auto encoded = kv::encodeStoreFile(decoded, sealer);
  if (!encoded.ok()) return 0;
  kv::fuzz::require(kv::decodeStoreFile(encoded.value(), sealer) == decoded, "a saved record reads back the same");
  return 0;
}
