// The system's own sealer on this machine: a key file readable by the user alone
// (no keyring runs under the test runner).
#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "platform/secret_sealer.h"

namespace kv {
namespace {

using test::TempDir;

TEST(SecretSealerTest, RoundTripsAndHidesThePlainText) {
  TempDir dir;
  auto sealer = platform::makeSecretSealer(dir.path());
  auto blob = sealer->seal("access-token-节点");
  ASSERT_TRUE(blob.ok());
  EXPECT_EQ(blob.value().find("access-token"), std::string::npos);
  auto plain = sealer->unseal(blob.value());
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value(), "access-token-节点");
  // A fresh nonce every time.
  EXPECT_NE(sealer->seal("same").value(), sealer->seal("same").value());
}

TEST(SecretSealerTest, KeyOutlivesTheSealerAndIsPrivateToTheUser) {
  TempDir dir;
  std::string blob = platform::makeSecretSealer(dir.path())->seal("kept").value();
  EXPECT_EQ(platform::makeSecretSealer(dir.path())->unseal(blob).value(), "kept");
  using P = std::filesystem::perms;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.status().permissions() & (P::group_all | P::others_all), P::none) << entry.path();
  }
}

TEST(SecretSealerTest, RefusesBlobsItDidNotMakeOrThatWereChanged) {
  TempDir mine;
  TempDir other;
  auto sealer = platform::makeSecretSealer(mine.path());
  std::string blob = sealer->seal("secret").value();
  EXPECT_FALSE(platform::makeSecretSealer(other.path())->seal("x").value().empty());
  EXPECT_FALSE(platform::makeSecretSealer(other.path())->unseal(blob).ok());
  std::string changed = blob;
  changed[changed.size() / 2] ^= 1;
  EXPECT_FALSE(sealer->unseal(changed).ok());
  EXPECT_FALSE(sealer->unseal("plain text from an older build").ok());
  EXPECT_FALSE(sealer->unseal("").ok());
}

TEST(SecretSealerTest, NothingToUnsealWithBeforeAKeyExists) {
  TempDir dir;
  EXPECT_FALSE(platform::makeSecretSealer(dir.path())->unseal(std::string(40, '\x01')).ok());
  // Opening must not create a key as a side effect.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace kv
