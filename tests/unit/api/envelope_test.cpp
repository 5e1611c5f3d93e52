// Opening sealed node descriptions. Envelopes are sealed here with OpenSSL's older EVP_PKEY HKDF
// and cipher interfaces and literal labels, apart from the code under test, or were sealed by
// another library altogether (the reference panel's Node.js sealing code), so a mistake made on both sides does not hide.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "api/device_keys.h"
#include "api/envelope.h"
#include "crypto_test_support.h"

namespace kv::api {
namespace {

using testing::FakeStore;
using testing::makeTestKey;
using ::testing::StartsWith;
using testing::TestKey;
using Buffer = std::vector<std::uint8_t>;

constexpr std::string_view kAuthFailed = "解密节点配置失败: message authentication failed";

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test sealer: ") + what);
}

std::string b64(const Buffer& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Buffer unb64(std::string_view text) {
  Buffer out(text.size() / 4 * 3 + 1);
  const int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  check(n >= 0, "base64");
  std::size_t size = static_cast<std::size_t>(n);
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) --size;
  out.resize(size);
  return out;
}

std::string spkiB64(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  check(n > 0, "i2d_PUBKEY");
  Buffer bytes(der, der + n);
  OPENSSL_free(der);
  return b64(bytes);
}

struct Envelope {
  std::string ephemeral, nonce, ciphertext;
};

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// What the service does for one connection.
Envelope seal(std::string_view kxPublicB64, std::string_view plaintext) {
  const Buffer kxDer = unb64(kxPublicB64);
  const unsigned char* cursor = kxDer.data();
  TestKey kx(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(kxDer.size())));
  check(kx != nullptr, "kx public key");
  TestKey ephemeral = makeTestKey("EC", "P-256");

  PkeyCtx agree(EVP_PKEY_CTX_new(ephemeral.get(), nullptr));
  std::size_t sharedSize = 0;
  check(EVP_PKEY_derive_init(agree.get()) == 1 && EVP_PKEY_derive_set_peer(agree.get(), kx.get()) == 1 &&
            EVP_PKEY_derive(agree.get(), nullptr, &sharedSize) == 1,
        "ecdh");
  Buffer shared(sharedSize);
  check(EVP_PKEY_derive(agree.get(), shared.data(), &sharedSize) == 1 && sharedSize == 32, "ecdh");

  const std::string salt = "KelvoraVPN/node-config/v1.0";
  const std::string info = "envelope-v1";
  PkeyCtx hkdf(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  Buffer key(32);
  std::size_t keySize = key.size();
  check(EVP_PKEY_derive_init(hkdf.get()) == 1 && EVP_PKEY_CTX_set_hkdf_md(hkdf.get(), EVP_sha256()) == 1 &&
            EVP_PKEY_CTX_set1_hkdf_salt(hkdf.get(), reinterpret_cast<const unsigned char*>(salt.data()),
                                        static_cast<int>(salt.size())) == 1 &&
            EVP_PKEY_CTX_set1_hkdf_key(hkdf.get(), shared.data(), static_cast<int>(shared.size())) == 1 &&
            EVP_PKEY_CTX_add1_hkdf_info(hkdf.get(), reinterpret_cast<const unsigned char*>(info.data()),
                                        static_cast<int>(info.size())) == 1 &&
            EVP_PKEY_derive(hkdf.get(), key.data(), &keySize) == 1,
        "hkdf");

  Buffer nonce(12);
  check(RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) == 1, "nonce");
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> gcm(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  Buffer sealed(plaintext.size() + 16);
  int n = 0;
  int tail = 0;
  check(EVP_EncryptInit_ex(gcm.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(gcm.get(), sealed.data(), &n, reinterpret_cast<const unsigned char*>(plaintext.data()),
                              static_cast<int>(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(gcm.get(), sealed.data() + n, &tail) == 1 &&
            EVP_CIPHER_CTX_ctrl(gcm.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + n + tail) == 1,
        "aes-256-gcm");
  sealed.resize(static_cast<std::size_t>(n + tail) + 16);
  return {spkiB64(ephemeral.get()), b64(nonce), b64(sealed)};
}

class EnvelopeTest : public ::testing::Test {
 protected:
  std::string kxPublic() {
    auto text = keys.kxPublicFromStore();
    if (!text) throw std::runtime_error(text.error().message);
    return text.value();
  }

  FakeStore store;
  DeviceKeys keys{store};
};

TEST_F(EnvelopeTest, SealedToThePublishedKxKeyOpensToTheExactText) {
  const std::string plain = R"({"address":"127.0.0.1","port":443,"remark":"香港 01","uuid":"a1b2"})";
  const auto envelope = seal(kxPublic(), plain);
  auto opened = keys.openEnvelope(envelope.ephemeral, envelope.nonce, envelope.ciphertext);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(opened.value(), plain);
}

TEST_F(EnvelopeTest, EveryConnectionOfARunOpensWithTheSameKxKey) {
  const std::string published = kxPublic();
  const auto first = seal(published, R"({"port":1})");
  const auto second = seal(published, R"({"port":2})");
  auto a = keys.openEnvelope(first.ephemeral, first.nonce, first.ciphertext);
  auto b = keys.openEnvelope(second.ephemeral, second.nonce, second.ciphertext);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value(), R"({"port":1})");
  EXPECT_EQ(b.value(), R"({"port":2})");
  EXPECT_EQ(kxPublic(), published);
}

TEST(EnvelopeFixture, SealedByAnotherLibraryToAStoredKxKeyOpens) {
  // The reference panel's own sealing code (Node.js crypto) sealed this to the CAVS key, which sits
  // where earlier versions stored a kx key.
  FakeStore store("", std::string(testing::kCavpPem));
  DeviceKeys keys(store);
  auto opened = keys.openEnvelope(
      "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEEIm6bqWe2qJqOBeaONFB5N3sXsozEKAsDpknlEIyzhg9sRuQI4VG762rtjSZRbq31Idld2XKV35AVfp5OWGQtQ==",
      "QrGCGys+1Dwyj/ZJ",
      "w38J3VIdKt3HHXEFHInSnVrR6rXAdievLGOnPZsRg7al5mCYaSpTdyBeeFR2eesn2aR1Pq90tf3SjXcBzVGmd9NwTGmhuj7+EhP0");
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(opened.value(), R"({"address":"127.0.0.1","port":8443,"remark":"测试节点"})");
}

TEST_F(EnvelopeTest, AnyChangedByteFailsWithTheDecryptionText) {
  const auto envelope = seal(kxPublic(), R"({"address":"127.0.0.1","port":443})");
  const Buffer sealed = unb64(envelope.ciphertext);
  const struct {
    const char* name;
    std::size_t at;
  } cases[] = {
      {"first ciphertext byte", 0},
      {"last ciphertext byte", sealed.size() - 17},
      {"first tag byte", sealed.size() - 16},
      {"last tag byte", sealed.size() - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer changed = sealed;
    changed[c.at] ^= 0x80;
    auto opened = keys.openEnvelope(envelope.ephemeral, envelope.nonce, b64(changed));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, kAuthFailed);
  }

  Buffer nonce = unb64(envelope.nonce);
  nonce[5] ^= 0x01;
  auto opened = keys.openEnvelope(envelope.ephemeral, b64(nonce), envelope.ciphertext);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message, kAuthFailed);
}

TEST_F(EnvelopeTest, EnvelopeSealedToAnotherKeyFailsWithTheDecryptionText) {
  auto other = newSigningKey();
  ASSERT_TRUE(other.ok());
  const auto envelope = seal(testing::publicOf(other.value()), "{}");
  auto opened = keys.openEnvelope(envelope.ephemeral, envelope.nonce, envelope.ciphertext);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message, kAuthFailed);
}

TEST_F(EnvelopeTest, EphemeralKeyOfAnotherAlgorithmIsABadType) {
  const Buffer nonce(12, 0);
  const Buffer body(40, 0x5a);
  for (const char* type : {"RSA", "X25519", "ED25519"}) {
    SCOPED_TRACE(type);
    const auto ephemeral = makeTestKey(type);
    auto opened = keys.openEnvelope(spkiB64(ephemeral.get()), b64(nonce), b64(body));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, "bad ephemeral key type");
  }
}

TEST_F(EnvelopeTest, EphemeralKeyOnAnotherCurveFailsInKeyAgreement) {
  const auto ephemeral = makeTestKey("EC", "P-384");
  auto opened = keys.openEnvelope(spkiB64(ephemeral.get()), b64(Buffer(12, 0)), b64(Buffer(40, 0x5a)));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message, "ecdh: public key is on curve secp384r1, not P-256");
}

TEST_F(EnvelopeTest, MalformedMembersGiveTheDecodersText) {
  const auto good = seal(kxPublic(), "{}");
  const struct {
    const char* name;
    std::string ephemeral, nonce, ciphertext;
    std::string error;
    bool exact;
  } cases[] = {
      {"ephemeral key not base64", "not base64!!", good.nonce, good.ciphertext, "base64: invalid character at byte 3",
       true},
      {"ephemeral key not a SubjectPublicKeyInfo", b64(Buffer{0x30, 0x03, 0x02, 0x01, 0x01}), good.nonce,
       good.ciphertext, "x509: malformed SubjectPublicKeyInfo", false},
      {"ephemeral key empty", "", good.nonce, good.ciphertext, "x509: malformed SubjectPublicKeyInfo", false},
      {"nonce not base64", good.ephemeral, "AAAA=AAA", good.ciphertext, "base64: invalid character at byte 4", true},
      {"ciphertext not base64", good.ephemeral, good.nonce, good.ciphertext.substr(1),
       "base64: input length " + std::to_string(good.ciphertext.size() - 1) + " is not a multiple of 4", true},
      {"nonce of 8 bytes", good.ephemeral, b64(Buffer(8, 1)), good.ciphertext,
       "解密节点配置失败: aes-256-gcm: nonce is 8 bytes, want 12", true},
      {"ciphertext shorter than its tag", good.ephemeral, good.nonce, b64(Buffer(10, 1)), std::string(kAuthFailed),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = keys.openEnvelope(c.ephemeral, c.nonce, c.ciphertext);
    ASSERT_FALSE(opened.ok());
    if (c.exact) {
      EXPECT_EQ(opened.error().message, c.error);
    } else {
      EXPECT_THAT(opened.error().message, StartsWith(c.error));
    }
  }
}

}  // namespace
}  // namespace kv::api
