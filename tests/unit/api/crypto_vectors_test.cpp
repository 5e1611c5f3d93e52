// Published vectors for the primitives under the envelope.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "api/crypto.h"
#include "crypto_test_support.h"

namespace kv::api {
namespace {

using testing::hex;
using testing::unhex;

std::span<const std::uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Base64Case {
  std::string_view plain;
  std::string_view encoded;
};

// RFC 4648 section 10.
constexpr Base64Case kRfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648VectorsBothWays) {
  for (const auto& c : kRfc4648) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(base64Encode(asBytes(c.plain)), c.encoded);
    auto decoded = base64Decode(c.encoded);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(std::string(decoded.value().begin(), decoded.value().end()), c.plain);
  }
}

TEST(Base64, DecodesEveryByteValue) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  auto back = base64Decode(base64Encode(all));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), all);
}

TEST(Base64, RefusesWhatIsNotPaddedStandardBase64) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"Zg", "base64: input length 2 is not a multiple of 4"},
      {"Zg=", "base64: input length 3 is not a multiple of 4"},
      {"Z===", "base64: invalid character at byte 1"},
      {"====", "base64: invalid character at byte 0"},
      {"Zm9v\nZm9v", "base64: input length 9 is not a multiple of 4"},
      {"Zm9v Zm9", "base64: invalid character at byte 4"},
      {"Zm-_", "base64: invalid character at byte 2"},
      {"Zg==Zg==", "base64: invalid character at byte 2"},
      {"Zm=v", "base64: invalid character at byte 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = base64Decode(c.text);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().message, c.error);
  }
}

struct HkdfCase {
  const char* name;
  std::string ikm, salt, info;
  std::size_t length;
  std::string okm;
};

std::string range(int first, int last) {
  std::string out;
  for (int b = first; b <= last; ++b) out += static_cast<char>(b);
  return out;
}

TEST(HkdfSha256, Rfc5869TestCases) {
  const std::string ikm1(22, '\x0b');
  const HkdfCase cases[] = {
      {"A.1 basic", ikm1, range(0x00, 0x0c), range(0xf0, 0xf9), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"A.2 longer inputs and outputs", range(0x00, 0x4f), range(0x60, 0xaf), range(0xb0, 0xff), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
       "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
       "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"A.3 empty salt and info", ikm1, "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto okm = hkdfSha256(asBytes(c.ikm), asBytes(c.salt), asBytes(c.info), c.length);
    ASSERT_TRUE(okm.ok()) << okm.error().message;
    EXPECT_EQ(hex(okm.value()), c.okm);
  }
}

// McGrew and Viega, "The Galois/Counter Mode of Operation", AES-256 test cases without
// additional data, as NIST SP 800-38D's validation uses them.
struct GcmCase {
  const char* name;
  std::string_view key, nonce, plain, sealed;  // sealed = ciphertext || tag
};

constexpr std::string_view kZeroKey = "0000000000000000000000000000000000000000000000000000000000000000";
constexpr std::string_view kFeffeKey = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
constexpr std::string_view kCase15Plain =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
constexpr std::string_view kCase15Sealed =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
    "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
    "b094dac5d93471bdec1a502270e3cc6c";

constexpr GcmCase kGcmCases[] = {
    {"case 13, empty plaintext", kZeroKey, "000000000000000000000000", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"case 14, one zero block", kZeroKey, "000000000000000000000000", "00000000000000000000000000000000",
     "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
    {"case 15, four blocks", kFeffeKey, "cafebabefacedbaddecaf888", kCase15Plain, kCase15Sealed},
};

TEST(Aes256GcmOpen, PublishedVectorsOpen) {
  for (const auto& c : kGcmCases) {
    SCOPED_TRACE(c.name);
    auto plain = aes256GcmOpen(unhex(c.key), unhex(c.nonce), unhex(c.sealed));
    ASSERT_TRUE(plain.ok()) << plain.error().message;
    EXPECT_EQ(hex(plain.value()), c.plain);
  }
}

TEST(Aes256GcmOpen, AnyChangedByteFailsAuthentication) {
  const auto sealed = unhex(kCase15Sealed);
  // First and last ciphertext byte, first and last tag byte.
  for (std::size_t at : {std::size_t{0}, sealed.size() - 17, sealed.size() - 16, sealed.size() - 1}) {
    SCOPED_TRACE(at);
    auto changed = sealed;
    changed[at] ^= 0x01;
    auto plain = aes256GcmOpen(unhex(kFeffeKey), unhex("cafebabefacedbaddecaf888"), changed);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().message, "message authentication failed");
  }
}

TEST(Aes256GcmOpen, MalformedInputsAreErrorsNotCrashes) {
  const struct {
    const char* name;
    std::string_view key, nonce, sealed, error;
  } cases[] = {
      {"nonce of 8 bytes", kFeffeKey, "cafebabefacedbad", kCase15Sealed, "aes-256-gcm: nonce is 8 bytes, want 12"},
      {"nonce of 16 bytes", kFeffeKey, "cafebabefacedbaddecaf88800000000", kCase15Sealed,
       "aes-256-gcm: nonce is 16 bytes, want 12"},
      {"empty nonce", kFeffeKey, "", kCase15Sealed, "aes-256-gcm: nonce is 0 bytes, want 12"},
      {"shorter than a tag", kFeffeKey, "cafebabefacedbaddecaf888", "b094dac5d93471bdec1a502270e3cc",
       "message authentication failed"},
      {"empty", kFeffeKey, "cafebabefacedbaddecaf888", "", "message authentication failed"},
      {"AES-128 key", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", kCase15Sealed,
       "aes-256-gcm: key is 16 bytes, want 32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plain = aes256GcmOpen(unhex(c.key), unhex(c.nonce), unhex(c.sealed));
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().message, c.error);
  }
}

// NIST CAVS ECC CDH primitive test, P-256, COUNT = 0: ZIUT = x(dIUT * QCAVS).
TEST(EcdhP256, NistCavsPrimitiveVector) {
  auto own = parsePrivate(testing::kCavpPem);
  ASSERT_TRUE(own.ok()) << own.error().message;
  const auto peerSpki = unhex(
      "3059301306072a8648ce3d020106082a8648ce3d030107034200"
      "04700c48f77f56584c5cc632ca65640db91b6bacce3a4df6b42ce7cc838833d287"
      "db71e509e3fd9b060ddb20ba5c51dcc5948d46fbf640dfe0441782cab85fa4ac");
  auto shared = ecdhP256(own.value(), peerSpki);
  ASSERT_TRUE(shared.ok()) << shared.error().message;
  EXPECT_EQ(hex(shared.value()), "46fc62106420ff012e54a434fbdd2d25ccc5852060561e68040dd7778997bd7b");
}

TEST(EcdhP256, PointOffTheCurveIsRefused) {
  auto own = parsePrivate(testing::kCavpPem);
  ASSERT_TRUE(own.ok());
  auto peerSpki = unhex(
      "3059301306072a8648ce3d020106082a8648ce3d030107034200"
      "04700c48f77f56584c5cc632ca65640db91b6bacce3a4df6b42ce7cc838833d287"
      "db71e509e3fd9b060ddb20ba5c51dcc5948d46fbf640dfe0441782cab85fa4ad");
  auto shared = ecdhP256(own.value(), peerSpki);
  ASSERT_FALSE(shared.ok());
  EXPECT_THAT(shared.error().message, ::testing::StartsWith("x509: malformed SubjectPublicKeyInfo"));
}

}  // namespace
}  // namespace kv::api
