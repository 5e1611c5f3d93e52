// Opening a sealed node description: any ephemeral key, nonce and ciphertext texts against this
// run's kx key. The input is the three texts separated by newlines.
#include "api/crypto.h"
#include "api/envelope.h"
#include "fuzz_support.h"

namespace {

const kv::api::PrivateKey& runKey() {
  static const kv::api::PrivateKey key = [] {
    auto made = kv::api::newSigningKey();
    kv::fuzz::require(made.ok(), "a kx key can be made");
    return std::move(made).value();
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [ephemeral, rest] = kv::fuzz::splitAt(kv::fuzz::textOf(data, size), '\n');
  auto [nonce, ciphertext] = kv::fuzz::splitAt(rest, '\n');
  auto opened = kv::api::openEnvelopeWith(runKey(), ephemeral, nonce, ciphertext);
  // Without this run's key's agreement nothing can pass the tag.
  kv::fuzz::require(!opened.ok(), "a random envelope never opens");
  return 0;
}
