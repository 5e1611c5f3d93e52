// Where the two device keys come from, what is written back, and who makes them when.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "api/device_keys.h"
#include "crypto_test_support.h"

namespace kv::api {
namespace {

using testing::FakeStore;
using testing::kCavpPem;
using testing::kCavpSpkiB64;
using testing::publicOf;

// Counts the keys made; the count is what shows a second key made behind the lock's back.
struct CountingMaker {
  std::shared_ptr<std::atomic<int>> made = std::make_shared<std::atomic<int>>(0);
  KeyMaker maker() const {
    return [made = made] {
      ++*made;
      return newSigningKey();
    };
  }
  int count() const { return made->load(); }
};

DeviceKeyPair mustEnsure(DeviceKeys& keys) {
  auto pair = keys.ensureDeviceKeys();
  if (!pair) throw std::runtime_error(pair.error().message);
  return std::move(pair).value();
}

TEST(DeviceKeys, EmptyStoreGetsASigningKeyWhileTheKxKeyStaysInMemory) {
  FakeStore store;
  CountingMaker maker;
  DeviceKeys keys(store, maker.maker());
  const auto pair = mustEnsure(keys);

  EXPECT_EQ(maker.count(), 2);
  auto stored = parsePrivate(store.signKeyText());
  ASSERT_TRUE(stored.ok()) << stored.error().message;
  EXPECT_EQ(publicOf(stored.value()), publicOf(pair.sign));
  EXPECT_NE(publicOf(pair.kx), publicOf(pair.sign));
  EXPECT_EQ(store.legacyKxKeyText(), "");
  EXPECT_EQ(store.saves(), 1);
}

TEST(DeviceKeys, StoredSigningKeyIsUsedAndLeftAsItWas) {
  FakeStore store(std::string(kCavpPem), "");
  CountingMaker maker;
  DeviceKeys keys(store, maker.maker());
  const auto pair = mustEnsure(keys);

  EXPECT_EQ(publicOf(pair.sign), kCavpSpkiB64);
  EXPECT_EQ(store.signKeyText(), kCavpPem);
  EXPECT_EQ(maker.count(), 1);  // the kx key only
}

TEST(DeviceKeys, UnusableStoredSigningKeyIsReplacedWithoutAnError) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not PEM", "这不是密钥"},
      {"PEM that is not PKCS#8", std::string(testing::kCavpSec1Pem)},
      {"Ed25519 key", std::string(testing::kEd25519Pem)},
      {"P-384 key, which the service cannot verify", testing::pkcs8PemOf(testing::makeTestKey("EC", "P-384").get())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStore store(c.text, "");
    DeviceKeys keys(store);
    const auto pair = mustEnsure(keys);

    EXPECT_TRUE(isP256(pair.sign));
    EXPECT_NE(store.signKeyText(), c.text);
    auto stored = parsePrivate(store.signKeyText());
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(publicOf(stored.value()), publicOf(pair.sign));
    EXPECT_EQ(store.saves(), 1);
  }
}

TEST(DeviceKeys, KeysStayTheSameAcrossCallsAndEveryCallSaves) {
  FakeStore store;
  CountingMaker maker;
  DeviceKeys keys(store, maker.maker());
  const auto first = mustEnsure(keys);
  const std::string storedText = store.signKeyText();
  const auto second = mustEnsure(keys);
  auto kxText = keys.kxPublicFromStore();

  ASSERT_TRUE(kxText.ok());
  EXPECT_EQ(kxText.value(), publicOf(first.kx));
  EXPECT_EQ(kxText.value().size(), 124u);
  EXPECT_EQ(publicOf(second.kx), publicOf(first.kx));
  EXPECT_EQ(publicOf(second.sign), publicOf(first.sign));
  EXPECT_EQ(store.signKeyText(), storedText);
  EXPECT_EQ(maker.count(), 2);
  EXPECT_EQ(store.saves(), 3);
}

TEST(DeviceKeys, StoredKxKeyServesTheRunAndIsEmptiedOncePublished) {
  FakeStore store("", std::string(kCavpPem));
  DeviceKeys run(store);

  auto published = run.kxPublicFromStore();
  ASSERT_TRUE(published.ok());
  EXPECT_EQ(published.value(), kCavpSpkiB64);
  mustEnsure(run);
  EXPECT_EQ(store.legacyKxKeyText(), kCavpPem) << "kept until the service has the key";

  run.setKxPublished();
  EXPECT_EQ(publicOf(mustEnsure(run).kx), kCavpSpkiB64) << "the run keeps the key it published";
  EXPECT_EQ(store.legacyKxKeyText(), "");

  DeviceKeys nextRun(store);
  EXPECT_NE(publicOf(mustEnsure(nextRun).kx), kCavpSpkiB64);
  EXPECT_EQ(store.legacyKxKeyText(), "");
}

TEST(DeviceKeys, UnusableStoredKxKeyGivesAFreshOneWithoutAnError) {
  FakeStore store("", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  CountingMaker maker;
  DeviceKeys keys(store, maker.maker());
  const auto pair = mustEnsure(keys);
  EXPECT_TRUE(isP256(pair.kx));
  EXPECT_EQ(maker.count(), 2);
}

TEST(DeviceKeys, KeyMakingFailureReachesEveryCaller) {
  FakeStore store;
  DeviceKeys keys(store, [] { return Result<PrivateKey>(Error{"generate P-256 key: entropy source failure"}); });

  auto pair = keys.ensureDeviceKeys();
  auto kx = keys.kxPublicFromStore();
  auto opened = keys.openEnvelope("", "", "");
  ASSERT_FALSE(pair.ok());
  ASSERT_FALSE(kx.ok());
  ASSERT_FALSE(opened.ok());
  for (const auto* error : {&pair.error(), &kx.error(), &opened.error()}) {
    EXPECT_EQ(error->message, "generate P-256 key: entropy source failure");
  }
  EXPECT_EQ(store.signKeyText(), "");
  EXPECT_EQ(store.saves(), 0);
}

TEST(DeviceKeys, KxKeyFailureAfterASigningKeyWasMadeIsReturned) {
  FakeStore store;
  int calls = 0;
  DeviceKeys keys(store, [&calls]() -> Result<PrivateKey> {
    if (++calls == 2) return Error{"generate P-256 key: entropy source failure"};
    return newSigningKey();
  });
  auto failed = keys.ensureDeviceKeys();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "generate P-256 key: entropy source failure");
  EXPECT_EQ(store.saves(), 0);

  // The next call recovers and keeps the signing key made the first time.
  const std::string signText = store.signKeyText();
  ASSERT_FALSE(signText.empty());
  const auto pair = mustEnsure(keys);
  EXPECT_EQ(store.signKeyText(), signText);
  EXPECT_EQ(calls, 3);
}

TEST(DeviceKeys, ConcurrentFirstCallsMakeOneKeyOfEachKind) {
  constexpr int kThreads = 8;
  FakeStore store;
  CountingMaker maker;
  DeviceKeys keys(store, maker.maker());
  std::latch start(kThreads);
  std::vector<std::string> kxSeen(kThreads);
  std::vector<std::string> signSeen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto pair = keys.ensureDeviceKeys();
      if (pair) {
        kxSeen[static_cast<std::size_t>(i)] = publicOf(pair.value().kx);
        signSeen[static_cast<std::size_t>(i)] = publicOf(pair.value().sign);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(maker.count(), 2);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(kxSeen[static_cast<std::size_t>(i)], kxSeen[0]);
    EXPECT_EQ(signSeen[static_cast<std::size_t>(i)], signSeen[0]);
  }
  auto stored = parsePrivate(store.signKeyText());
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(publicOf(stored.value()), signSeen[0]);
  EXPECT_EQ(store.saves(), kThreads);
}

}  // namespace
}  // namespace kv::api
