// Secrets are sealed with AES-256-GCM under a per-user key. The key lives in the
// desktop keyring (Secret Service) when one runs; otherwise in a key file that only
// the user can read, which is what the system's own per-user protection amounts to
// on a machine without a keyring.
#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>

#include "platform/secret_sealer.h"
#include "platform/system.h"
#include "text/hex.h"

namespace kv::platform {
namespace {

// Sealed blob layout is one version byte, the nonce, the ciphertext and the tag, so a blob is
// always 29 bytes longer than its secret (1 + 12 + 16).
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// Written as the first byte of every blob; unseal rejects a blob whose first byte differs.
constexpr unsigned char kBlobVersion = 1;
constexpr const char* kKeyFileName = "seal.key";
constexpr const char* kKeyringLabel = "Kelvora节点VPN store key";
// Upper bound in milliseconds on the bus query in secretServiceRuns, so a stuck bus delays key
// loading by at most this long.
constexpr int kBusCallTimeoutMs = 1000;

using Key = std::array<unsigned char, kKeyBytes>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Built once on first call; lookup and store both pass this schema with purpose=store, so they
// address the same keyring item. The entry with a null name ends the attribute list.
const SecretSchema* keyringSchema() {
  static const SecretSchema schema = {
      "org.kelvora.vpn.StoreKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// 32 key bytes become 64 hex characters, which is the only length fromHex accepts back.
std::string toHex(const Key& key) { return text::hexEncode(std::span<const std::uint8_t>(key)); }

// Any length other than 64, or text hexDecode rejects, yields nothing. The decoded copy is wiped
// after copying, so only the returned Key holds the bytes.
std::optional<Key> fromHex(std::string_view hex) {
  if (hex.size() != kKeyBytes * 2) return std::nullopt;
  auto bytes = text::hexDecode(hex);
  if (!bytes) return std::nullopt;
  Key key{};
  std::memcpy(key.data(), bytes->data(), key.size());
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return key;
}

// Only a keyring that is already running counts: asking the bus to start one could
// hang a headless machine.
bool secretServiceRuns() {
  // Without a session bus address there is no keyring to reach, so the bus is not even connected.
  auto address = environmentValue("DBUS_SESSION_BUS_ADDRESS");
  if (!address || address->empty()) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // NameHasOwner only asks whether the secrets name has an owner; it does not start the service. A
  // failed or timed-out call leaves owned false.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      kBusCallTimeoutMs, nullptr, &error);
  bool owned = false;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return owned;
}

std::optional<Key> keyFromKeyring() {
  GError* error = nullptr;
  // Lookup errors are dropped. A missing item or a value that is not 64 hex characters gives
  // nothing, and loadKey then tries the key file.
  gchar* stored = secret_password_lookup_sync(keyringSchema(), nullptr, &error, "purpose", "store", nullptr);
  g_clear_error(&error);
  if (stored == nullptr) return std::nullopt;
  auto key = fromHex(stored);
  secret_password_free(stored);
  return key;
}

bool keyToKeyring(const Key& key) {
  GError* error = nullptr;
  std::string hex = toHex(key);
  // The key goes into the default collection as hex; any error is reported only as false.
  gboolean stored = secret_password_store_sync(keyringSchema(), SECRET_COLLECTION_DEFAULT, kKeyringLabel,
                                               hex.c_str(), nullptr, &error, "purpose", "store", nullptr);
  g_clear_error(&error);
  return stored != FALSE;
}

std::optional<Key> keyFromFile(const std::filesystem::path& path) {
  auto content = readSmallFile(path);
  if (!content) return std::nullopt;
  std::istringstream in(*content);
  std::string text;
  // Only the first line is read, so the newline keyToFile appends is not part of the hex.
  if (!std::getline(in, text)) return std::nullopt;
  return fromHex(text);
}

bool keyToFile(const std::filesystem::path& path, const Key& key) {
  std::error_code ec;
  // Errors here are ignored; if the folder cannot be made, open fails below.
  std::filesystem::create_directories(path.parent_path(), ec);
  // Created readable by the user alone from the first byte on.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  // O_EXCL makes open fail when the file already exists, so an existing key file is never
  // overwritten.
  if (fd < 0) return false;
  std::string text = toHex(key) + "\n";
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  // A short write removes the partial file so a later attempt can create it again.
  if (!written) std::filesystem::remove(path, ec);
  return written;
}

// Key is found or made on first use and then cached for the object's lifetime; seal and unseal may
// run from several threads.
class AesGcmSealer final : public SecretSealer {
 public:
  explicit AesGcmSealer(std::filesystem::path keyFolder) : keyFolder_(std::move(keyFolder)) {}

  Result<std::string> seal(std::string_view plain) override {
    auto key = loadKey(/*create=*/true);
    if (!key) return makeError("无法取得本机加密密钥");
    std::array<unsigned char, kNonceBytes> nonce{};
    // A fresh random nonce per call, so the same key never encrypts twice under one nonce.
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return makeError("随机数生成失败");

    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // Sized exactly: for a 5-byte secret, 1 + 12 + 5 + 16 = 34 bytes, with ciphertext at offset 13
    // and the tag at offset 18.
    std::string blob(1 + kNonceBytes + plain.size() + kTagBytes, '\0');
    blob[0] = static_cast<char>(kBlobVersion);
    std::memcpy(blob.data() + 1, nonce.data(), kNonceBytes);
    // OpenSSL works on unsigned bytes; char and unsigned char may alias.
    auto* out = reinterpret_cast<unsigned char*>(blob.data() + 1 + kNonceBytes);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    int length = 0;
    int finalLength = 0;
    // GCM has no padding, so the ciphertext is as long as the plaintext and Final adds nothing;
    // the tag is written right after it at out + plain.size().
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce.data()) != 1 ||
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
        EVP_EncryptUpdate(ctx.get(), out, &length, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + length, &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out + plain.size()) != 1) {
      return makeError("加密失败");
    }
    return blob;
  }

  Result<std::string> unseal(std::string_view blob) override {
    // 29 bytes is the smallest valid blob, which holds an empty secret.
    if (blob.size() < 1 + kNonceBytes + kTagBytes || static_cast<unsigned char>(blob[0]) != kBlobVersion) {
      return makeError("不是本机加密的数据");
    }
    // No key is created when unsealing, since a new key could not open an existing blob.
    auto key = loadKey(/*create=*/false);
    if (!key) return makeError("无法取得本机加密密钥");
    const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + 1);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    const auto* cipher = nonce + kNonceBytes;
    // For a 34-byte blob this is 34 - 1 - 12 - 16 = 5.
    size_t cipherLength = blob.size() - 1 - kNonceBytes - kTagBytes;
    std::array<unsigned char, kTagBytes> tag{};
    // Copied into a writable buffer because the tag ctrl call takes a non-const pointer.
    std::memcpy(tag.data(), cipher + cipherLength, kTagBytes);

    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    std::string plain(cipherLength, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    int length = 0;
    int finalLength = 0;
    // The tag must be set before DecryptFinal_ex, which checks it; a changed blob or a different
    // key fails there and the partly decrypted text is discarded.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out, &length, cipher, static_cast<int>(cipherLength)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + length, &finalLength) != 1) {
      return makeError("解密失败");
    }
    return plain;
  }

 private:
  std::optional<Key> loadKey(bool create) {
    // The lock keeps concurrent callers from each creating a different key within this process.
    std::lock_guard lock(mutex_);
    if (key_) return key_;
    auto keyFile = keyFolder_ / kKeyFileName;
    // Keyring first when one is running, then the file. Until a key is cached, every call probes
    // again.
    bool keyring = secretServiceRuns();
    if (keyring) key_ = keyFromKeyring();
    if (!key_) key_ = keyFromFile(keyFile);
    // With create false a missing key is returned as nothing.
    if (key_ || !create) return key_;

    Key fresh{};
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return std::nullopt;
    // The new key goes to the keyring when one runs; if there is none or storing fails, it goes to
    // the file.
    if ((keyring && keyToKeyring(fresh)) || keyToFile(keyFile, fresh)) {
      key_ = fresh;
    } else {
      // Another process may have won the race to create the file.
      key_ = keyFromFile(keyFile);
    }
    return key_;
  }

  std::filesystem::path keyFolder_;
  std::mutex mutex_;
  // Set once a key is found or created, and not cleared afterwards.
  std::optional<Key> key_;
};

}  // namespace

// keyFolder holds the key file that is used when no keyring stores the key.
std::unique_ptr<SecretSealer> makeSecretSealer(const std::filesystem::path& keyFolder) {
  return std::make_unique<AesGcmSealer>(keyFolder);
}

}  // namespace kv::platform
