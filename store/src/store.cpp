/*
 * Keeps the client's settings record in memory and in a JSON file. A single table of keys and
 * member pointers drives both encoding and decoding, so it alone sets the file's key order and
 * which strings are sealed. loadStore reads the file, sorts out failures, keeps a copy of a
 * damaged file, corrects the route mode, applies the rules-version migration and then builds the
 * Store. When the file could not be read, or its damaged copy could not be kept, the Store is told
 * to leave the file alone, so no save ever overwrites it. Store hands out copies of the record
 * under one mutex and serialises saves under another.
 */
#include "store/store.h"

#include <cstdint>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>
#include <type_traits>

#include "platform/system.h"
#include "store/files.h"
#include "store/json_text.h"
#include "store/log.h"
#include "text/base64.h"
#include "text/hex.h"

namespace kv {
namespace {

using OrderedJson = nlohmann::ordered_json;
using Json = nlohmann::json;

// Secrets reach the file only as base64 of a sealed blob.
std::string sealField(const std::string& plain, platform::SecretSealer& sealer, bool& failed) {
  // An empty secret is written as an empty string, not sealed.
  if (plain.empty()) return plain;
  auto sealed = sealer.seal(plain);
  // The failure goes out through the flag, so encodeStoreFile can finish its walk and then refuse
  // the whole text.
  if (!sealed) {
    failed = true;
    return {};
  }
  return text::base64Encode(sealed.value());
}

// A value that does not open (plain text from an older build, say) is taken as it
// stands; the next save seals it.
std::string unsealField(const std::string& stored, platform::SecretSealer& sealer) {
  if (stored.empty()) return stored;
  auto blob = text::base64Decode(stored);
  if (!blob) return stored;
  auto plain = sealer.unseal(blob.bytes);
  return plain ? plain.value() : stored;
}

// Each readMember overload changes the field only for a value of its own JSON type, so a key
// holding the wrong type keeps the field's default.
void readMember(const Json& value, std::string& field) {
  if (value.is_string()) field = value.get<std::string>();
}

void readMember(const Json& value, std::int64_t& field) {
  // Signed integers are taken as they are; unsigned ones only up to INT64_MAX, so 2^63 leaves the
  // field unchanged rather than wrapping it negative, and a float such as 1.5 is ignored.
  if (value.is_number_integer() && !value.is_number_unsigned()) field = value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    field = static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
}

void readMember(const Json& value, bool& field) {
  if (value.is_boolean()) field = value.get<bool>();
}

// null clears the list; a list with anything but texts in it is ignored whole.
void readMember(const Json& value, std::optional<std::vector<std::string>>& field) {
  if (value.is_null()) {
    field.reset();
    return;
  }
  if (!value.is_array()) return;
  std::vector<std::string> items;
  for (const auto& element : value) {
    if (!element.is_string()) return;
    items.push_back(element.get<std::string>());
  }
  field = std::move(items);
}

OrderedJson fileValue(const std::string& value) { return value; }
OrderedJson fileValue(std::int64_t value) { return value; }
OrderedJson fileValue(bool value) { return value; }
OrderedJson fileValue(const std::optional<std::vector<std::string>>& value) {
  // An absent list is written as null and a present empty list as [], and readMember restores each
  // of these as it was.
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// Secrets are sealed in the file; everything else is written as it stands.
enum class Kept { Plain, Sealed };

// Pairs a file key with a pointer to a StoreData member and a sealing mark; being constexpr lets
// the table below be a compile-time tuple of entries with different value types.
template <class Value>
struct FileMember {
  constexpr FileMember(const char* name, Value StoreData::*member, Kept how = Kept::Plain)
      : key(name), field(member), kept(how) {}
  const char* key;
  Value StoreData::*field;
  Kept kept;
};

// Every member of the record with its key, in the file's order: reading and writing both walk
// this one list.
constexpr std::tuple kFileMembers{
    FileMember<std::string>{"access_token", &StoreData::AccessToken, Kept::Sealed},
    FileMember<std::string>{"token_expires", &StoreData::TokenExpires},
    FileMember<std::string>{"username", &StoreData::Username},
    FileMember<std::string>{"device_key", &StoreData::DeviceKey},
    FileMember<std::string>{"sign_key_pkcs8", &StoreData::SignKeyPKCS8, Kept::Sealed},
    FileMember<std::string>{"kx_key_pkcs8", &StoreData::KxKeyPKCS8, Kept::Sealed},
    FileMember<std::int64_t>{"node_id", &StoreData::NodeID},
    FileMember<std::string>{"node_name", &StoreData::NodeName},
    FileMember<std::int64_t>{"upload_bytes", &StoreData::UploadBytes},
    FileMember<std::int64_t>{"download_bytes", &StoreData::DownloadBytes},
    FileMember<std::int64_t>{"ignored_version", &StoreData::IgnoredVersion},
    FileMember<std::string>{"notice_key", &StoreData::NoticeKey},
    FileMember<std::int64_t>{"route_mode", &StoreData::RouteMode},
    FileMember<std::optional<std::vector<std::string>>>{"route_processes", &StoreData::RouteProcesses},
    FileMember<std::int64_t>{"rules_version", &StoreData::RulesVersion},
    FileMember<std::string>{"core_extracted", &StoreData::CoreExtracted},
    FileMember<bool>{"proxy_saved", &StoreData::ProxySaved},
    FileMember<std::int64_t>{"saved_proxy_enable", &StoreData::SavedProxyEnable},
    FileMember<std::string>{"saved_proxy_server", &StoreData::SavedProxyServer},
    FileMember<bool>{"must_change_password", &StoreData::MustChangePassword},
    FileMember<bool>{"whitelisted", &StoreData::Whitelisted},
};

template <class Fn>
void forEachFileMember(Fn&& fn) {
  // A fold over the tuple calls fn once per entry in table order, and the generic lambda sees each
  // entry's own value type.
  std::apply([&](const auto&... members) { (fn(members), ...); }, kFileMembers);
}

// Whether the text is a record at all: a JSON object. Anything else is damage.
bool isRecordText(std::string_view text) {
  // Parsing without exceptions turns bad text into a discarded value, which is not an object, so
  // both broken JSON and valid non-object JSON such as [1] count as damage.
  return Json::parse(text, nullptr, /*allow_exceptions=*/false).is_object();
}

std::string fileTimeStamp() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  std::string stamp = platform::localTimestamp(seconds);  // YYYY-MM-DD HH:MM:SS
  // The stamp becomes usable in a file name: YYYY-MM-DD HH:MM:SS turns into YYYY-MM-DD-HH.MM.SS.
  // The fixed width keeps the name order the same as the time order.
  for (char& c : stamp) {
    if (c == ' ') c = '-';
    if (c == ':') c = '.';
  }
  return stamp;
}

// Only the newest few copies stay; their names sort by time.
void pruneDamagedCopies(const std::filesystem::path& storePath) {
  const std::string prefix = storePath.filename().string() + kDamagedCopyInfix;
  std::vector<std::filesystem::path> copies;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(storePath.parent_path(), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // Copies are found by the store's file name followed by the damaged-copy infix.
    if (it->path().filename().string().starts_with(prefix)) copies.push_back(it->path());
  }
  if (copies.size() <= kDamagedCopiesKept) return;
  // All names share the prefix, so the sort orders them by stamp, oldest first. The loop removes
  // all but the newest kDamagedCopiesKept: with 7 copies and 5 kept, indices 0 and 1 go.
  std::sort(copies.begin(), copies.end());
  for (std::size_t i = 0; i + kDamagedCopiesKept < copies.size(); ++i) std::filesystem::remove(copies[i], ec);
}

// Keeps the bytes of a damaged file beside it; false when that failed.
bool keepDamagedCopy(const std::filesystem::path& storePath, const std::string& bytes) {
  auto copy = storePath;
  // Two damaged loads within the same second produce the same name, and the later copy replaces
  // the earlier one.
  copy += kDamagedCopyInfix + fileTimeStamp();
  // Returning false makes loadStore leave the original alone, so the damaged bytes survive
  // somewhere.
  if (auto kept = replaceFile(copy, bytes); !kept) {
    logf("config.json 已损坏，另存副本失败（{}），原文件保持不动，本次使用默认设置", kept.error().message);
    return false;
  }
  logf("config.json 已损坏，原内容已另存为 {}，本次使用默认设置", copy.string());
  pruneDamagedCopies(storePath);
  return true;
}

}  // namespace

Result<std::string> encodeStoreFile(const StoreData& data, platform::SecretSealer& sealer) {
  bool sealFailed = false;
  OrderedJson file;
  // Keys go into an ordered JSON object in table order, so the file lists them exactly as the
  // table does.
  forEachFileMember([&](const auto& member) {
    const auto& value = data.*member.field;
    // The sealed branch exists only for string members; a Sealed mark on any other type is written
    // plain.
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
      if (member.kept == Kept::Sealed) {
        file[member.key] = sealField(value, sealer, sealFailed);
        return;
      }
    }
    file[member.key] = fileValue(value);
  });
  // A secret that cannot be sealed must not be written in the clear.
  if (sealFailed) return makeError("无法加密保存登录信息");
  return toJsonText(file, 2);
}

StoreData decodeStoreFile(std::string_view text, platform::SecretSealer& sealer) {
  StoreData data;
  Json file = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Text that is not an object yields all defaults. Keys missing from the object keep their
  // defaults, and unknown keys are ignored.
  if (!file.is_object()) return data;
  forEachFileMember([&](const auto& member) {
    auto& field = data.*member.field;
    if (auto it = file.find(member.key); it != file.end()) readMember(*it, field);
    if constexpr (std::is_same_v<std::decay_t<decltype(field)>, std::string>) {
      // Unsealing runs on whatever the field holds after reading, so a missing key simply stays
      // empty.
      if (member.kept == Kept::Sealed) field = unsealField(field, sealer);
    }
  });
  return data;
}

Store::Store(std::filesystem::path storePath, platform::SecretSealer& sealer, StoreData initial)
    : path_(std::move(storePath)), sealer_(sealer), data_(std::move(initial)) {}

// Returns a copy, so no caller holds a reference into data_ after the lock is released.
StoreData Store::read() const {
  std::lock_guard lock(fieldsMutex_);
  return data_;
}

void Store::save() {
  // saveMutex_ serialises saves and guards the leave-alone flag. The record is copied through
  // read() under fieldsMutex_, so updates are not held up while the file is written.
  std::lock_guard saving(saveMutex_);
  if (leaveFileAlone_) return;
  auto text = encodeStoreFile(read(), sealer_);
  // When sealing fails nothing is written, so the previous file stays, and nothing is logged here.
  if (!text) return;
  auto saved = replaceFile(path_, text.value());
  if (saved) {
    // Clearing the remembered failure lets the same failure be logged again if it comes back
    // later.
    lastSaveFailure_.clear();
    return;
  }
  // Saves come every few seconds while connected; one line per kind of failure is enough.
  if (saved.error().message == lastSaveFailure_) return;
  lastSaveFailure_ = saved.error().message;
  logf("保存 config.json 失败：{}", lastSaveFailure_);
}

void Store::leaveFileAlone() {
  std::lock_guard saving(saveMutex_);
  // Because it is set under saveMutex_, a save already running finishes first, and every later
  // save returns at once.
  leaveFileAlone_ = true;
}

void Store::clearSession() {
  // Drops the sign-in and the chosen node, but keeps the username, device key, key pairs, traffic
  // counters and route settings.
  update([](StoreData& data) {
    data.AccessToken.clear();
    data.TokenExpires.clear();
    data.NodeName.clear();
    data.NodeID = 0;
    data.MustChangePassword = false;
  });
}

bool Store::isLoggedIn() const {
  std::lock_guard lock(fieldsMutex_);
  return !data_.AccessToken.empty();
}

std::string Store::deviceKeyValue() {
  std::string key;
  bool made = false;
  update([&](StoreData& data) {
    if (data.DeviceKey.empty()) {
      constexpr int kDeviceKeyDigits = 32;
      auto random = randomHex(kDeviceKeyDigits);
      // The key is 32 hex digits from the secure random source. If that source fails, the current
      // time in nanoseconds is used as decimal text, so the key is never left empty.
      data.DeviceKey = random ? random.value()
                              : std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   std::chrono::system_clock::now().time_since_epoch())
                                                   .count());
      made = true;
    }
    key = data.DeviceKey;
  });
  // The file is saved only when a key was just created.
  if (made) save();
  return key;
}

std::unique_ptr<Store> loadStore(const DataPaths& paths, platform::SecretSealer& sealer) {
  StoreData data;
  bool leaveAlone = false;
  FileRead file = readWholeFile(paths.storePath);
  switch (file.failure) {
    case ReadFailure::None:
      // An empty file counts as readable and decodes to defaults; only non-empty text that is not
      // a JSON object is treated as damage.
      if (!file.bytes.empty() && !isRecordText(file.bytes)) {
        leaveAlone = !keepDamagedCopy(paths.storePath, file.bytes);
      } else {
        data = decodeStoreFile(file.bytes, sealer);
      }
      break;
    case ReadFailure::Missing:
      break;
    case ReadFailure::Denied:
      // Its contents are unknown: replacing it with defaults could lose the sign-in and keys.
      logf("无法读取 config.json（{}），原文件保持不动，本次使用默认设置", file.reason);
      leaveAlone = true;
      break;
    case ReadFailure::Other:
      logf("读取 config.json 失败（{}），原文件保持不动，本次使用默认设置", file.reason);
      leaveAlone = true;
      break;
  }
  // Route modes run from 0 to 3; any other value, such as 7 or -1, becomes the default.
  if (data.RouteMode < 0 || data.RouteMode > 3) data.RouteMode = kDefaultRouteMode;
  bool migrate = data.RulesVersion < kCurrentRulesVersion;
  if (migrate) {
    // Older builds defaulted to routing everything; smart split is the default now.
    if (data.RouteMode == 0) data.RouteMode = kDefaultRouteMode;
    data.RulesVersion = kCurrentRulesVersion;
  }
  auto store = std::make_unique<Store>(paths.storePath, sealer, std::move(data));
  if (leaveAlone) store->leaveFileAlone();
  // The raised rules version is saved at once, so the next load skips the migration. When the file
  // is left alone, save does nothing and the migration runs again at the next load.
  if (migrate) store->save();
  return store;
}

Result<std::string> randomHex(int digits) {
  // (digits+1)/2 bytes give at least the requested number of hex digits: 32 digits take 16 bytes,
  // and 5 digits take 3 bytes whose 6 characters are cut down to 5.
  std::string bytes(static_cast<size_t>((digits + 1) / 2), '\0');
  if (!platform::secureRandom(bytes.data(), bytes.size())) return makeError("随机数生成失败");
  std::string hex = text::hexEncode(bytes);
  hex.resize(static_cast<size_t>(digits));
  return hex;
}

}  // namespace kv
