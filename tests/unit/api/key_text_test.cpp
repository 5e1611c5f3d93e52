// Text forms of the keys (PKCS#8 PEM, SubjectPublicKeyInfo base64) and the signature encoding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <sstream>
#include <string>
#include <vector>

#include "api/crypto.h"
#include "crypto_test_support.h"

namespace kv::api {
namespace {

using testing::kCavpPem;
using testing::kCavpSpkiB64;
using testing::publicOf;
using ::testing::StartsWith;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(KeyText, PublishedKeyReadsAndWritesBackByteForByte) {
  auto key = parsePrivate(kCavpPem);
  ASSERT_TRUE(key.ok()) << key.error().message;
  EXPECT_EQ(publicOf(key.value()), kCavpSpkiB64);
  auto text = marshalPrivate(key.value());
  ASSERT_TRUE(text.ok()) << text.error().message;
  EXPECT_EQ(text.value(), kCavpPem);
}

TEST(KeyText, CompressedStoredPointStillGivesTheUncompressedPublicText) {
  auto key = parsePrivate(testing::kCavpCompressedPem);
  ASSERT_TRUE(key.ok()) << key.error().message;
  EXPECT_EQ(publicOf(key.value()), kCavpSpkiB64);
  auto text = marshalPrivate(key.value());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), kCavpPem);
}

TEST(KeyText, NewKeyHasTheStoredFormAndRoundTrips) {
  auto key = newSigningKey();
  ASSERT_TRUE(key.ok()) << key.error().message;
  EXPECT_TRUE(isP256(key.value()));

  auto text = marshalPrivate(key.value());
  ASSERT_TRUE(text.ok());
  ASSERT_FALSE(text.value().empty());
  EXPECT_EQ(text.value().back(), '\n');
  const auto lines = linesOf(text.value());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "-----BEGIN PRIVATE KEY-----");
  EXPECT_EQ(lines.back(), "-----END PRIVATE KEY-----");
  for (std::size_t i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 64u) << "line " << i;
  EXPECT_GT(lines[lines.size() - 2].size(), 0u);
  EXPECT_LE(lines[lines.size() - 2].size(), 64u);

  auto back = parsePrivate(text.value());
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(publicOf(back.value()), publicOf(key.value()));
}

TEST(KeyText, PublicTextIsP256SpkiOf124Characters) {
  for (int i = 0; i < 8; ++i) {
    auto key = newSigningKey();
    ASSERT_TRUE(key.ok());
    const auto text = publicOf(key.value());
    EXPECT_EQ(text.size(), 124u);
    EXPECT_THAT(text, StartsWith("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE"));  // id-ecPublicKey, P-256, 04
    EXPECT_THAT(text, ::testing::EndsWith("=="));
  }
}

TEST(KeyText, TwoNewKeysDiffer) {
  auto a = newSigningKey();
  auto b = newSigningKey();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(publicOf(a.value()), publicOf(b.value()));
}

TEST(KeyText, ParseFindsTheFirstBlockBehindOtherText) {
  auto key = parsePrivate("written by hand\n\n" + std::string(kCavpPem) + "trailing words\n");
  ASSERT_TRUE(key.ok()) << key.error().message;
  EXPECT_EQ(publicOf(key.value()), kCavpSpkiB64);
}

TEST(KeyText, ParseAcceptsOtherCurvesButIsP256TellsThemApart) {
  auto p384 = testing::makeTestKey("EC", "P-384");
  auto key = parsePrivate(testing::pkcs8PemOf(p384.get()));
  ASSERT_TRUE(key.ok()) << key.error().message;
  EXPECT_FALSE(isP256(key.value()));
}

TEST(KeyText, ParseFailuresSayWhatWasWrong) {
  const auto rsaPem = testing::pkcs8PemOf(testing::makeTestKey("RSA").get());
  const struct {
    const char* name;
    std::string text;
    std::string error;
    bool exact;
  } cases[] = {
      {"empty", "", "bad private key", true},
      {"not PEM", "sign_key_pkcs8", "bad private key", true},
      {"begin line only", "-----BEGIN PRIVATE KEY-----\nAAAA\n", "bad private key", true},
      {"block that is not DER", "-----BEGIN PRIVATE KEY-----\nAAAAAAAA\n-----END PRIVATE KEY-----\n", "pkcs8: ", false},
      {"SEC 1 block instead of PKCS#8", std::string(testing::kCavpSec1Pem), "pkcs8: ", false},
      {"Ed25519 key", std::string(testing::kEd25519Pem), "not an EC private key", true},
      {"RSA key", rsaPem, "not an EC private key", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parsePrivate(c.text);
    ASSERT_FALSE(key.ok());
    if (c.exact) {
      EXPECT_EQ(key.error().message, c.error);
    } else {
      EXPECT_THAT(key.error().message, StartsWith(c.error));
    }
  }
}

// Verifies with OpenSSL alone, against the public text the service would have registered.
bool verifies(std::string_view publicB64, std::string_view message, const std::vector<std::uint8_t>& der) {
  auto spki = base64Decode(publicB64);
  if (!spki) return false;
  const unsigned char* cursor = spki.value().data();
  testing::TestKey pub(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spki.value().size())));
  if (!pub) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, pub.get(), nullptr) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), der.data(), der.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

TEST(SignPayload, SignatureIsStrictDerAndVerifiesAgainstThePublishedPublicKey) {
  auto key = parsePrivate(kCavpPem);
  ASSERT_TRUE(key.ok());
  const std::string message = "login|alice|0123456789abcdef0123456789abcdef|1700000000";
  auto signature = signPayload(key.value(), message);
  ASSERT_TRUE(signature.ok()) << signature.error().message;
  auto der = base64Decode(signature.value());
  ASSERT_TRUE(der.ok()) << "signature text is not padded standard base64: " << signature.value();

  // DER SEQUENCE { INTEGER r, INTEGER s } that re-encodes to the same bytes, not raw r || s.
  ASSERT_GE(der.value().size(), 8u);
  EXPECT_EQ(der.value()[0], 0x30);
  EXPECT_NE(der.value().size(), 64u);
  const unsigned char* cursor = der.value().data();
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> parsed(
      d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.value().size())), &ECDSA_SIG_free);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(cursor, der.value().data() + der.value().size());
  unsigned char* reencoded = nullptr;
  const int length = i2d_ECDSA_SIG(parsed.get(), &reencoded);
  ASSERT_GT(length, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(reencoded, reencoded + length), der.value());
  OPENSSL_free(reencoded);

  EXPECT_TRUE(verifies(kCavpSpkiB64, message, der.value()));
  EXPECT_FALSE(verifies(kCavpSpkiB64, message + " ", der.value()));
}

TEST(SignPayload, FreshRandomnessForEverySignature) {
  auto key = newSigningKey();
  ASSERT_TRUE(key.ok());
  auto first = signPayload(key.value(), "same message");
  auto second = signPayload(key.value(), "same message");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first.value(), second.value());
  for (const auto& text : {first.value(), second.value()}) {
    auto der = base64Decode(text);
    ASSERT_TRUE(der.ok());
    EXPECT_TRUE(verifies(publicOf(key.value()), "same message", der.value()));
  }
}

}  // namespace
}  // namespace kv::api
