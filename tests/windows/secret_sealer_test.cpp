#include "platform/secret_sealer.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

TEST(WindowsSecretSealer, SealedSecretsOpenAgainAndNeverShowInTheBlob) {
  // The system keeps the key, so no key folder is used or made.
  fs::path keyFolder = tempDir() / ("kv_sealer_keys_" + std::to_string(currentProcessId()));
  auto sealer = makeSecretSealer(keyFolder);
  const std::string secrets[] = {
      "eyJhbGciOiJFUzI1NiJ9.access-token",
      "节点 token with UTF-8",
      std::string("binary\0with\0nul\xff", 16),
      std::string(4096, 'k'),
  };
  for (const auto& plain : secrets) {
    auto sealed = sealer->seal(plain);
    ASSERT_TRUE(sealed) << sealed.error().message;
    EXPECT_EQ(sealed.value().find(plain), std::string::npos);
    auto opened = sealer->unseal(sealed.value());
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened.value(), plain);
  }
  EXPECT_FALSE(fs::exists(keyFolder));
}

TEST(WindowsSecretSealer, AChangedByteIsRefused) {
  auto sealer = makeSecretSealer({});
  // Long enough that the middle of the blob is sealed data on every implementation; Wine's
  // header holds fields it never checks, so a flip there would prove nothing.
  auto sealed = sealer->seal(std::string(256, 's'));
  ASSERT_TRUE(sealed);
  std::string tampered = sealed.value();
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x01);
  EXPECT_FALSE(sealer->unseal(tampered));
}

TEST(WindowsSecretSealer, ValuesNotSealedHereAreRefused) {
  // The store keeps a value that does not unseal as it stands (an older build wrote plain
  // text), so a plain value must fail to unseal rather than open into something else.
  auto sealer = makeSecretSealer({});
  auto sealed = sealer->seal("secret");
  ASSERT_TRUE(sealed);
  const std::string notSealed[] = {
      "",
      "plain-access-token",
      sealed.value().substr(0, sealed.value().size() / 2),
  };
  for (const auto& blob : notSealed) {
    EXPECT_FALSE(sealer->unseal(blob)) << blob.size() << " bytes";
  }
}

}  // namespace
}  // namespace kv::platform
