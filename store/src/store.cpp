#include "store/store.h"

#include <cstdint>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>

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
  if (plain.empty()) return plain;
  auto sealed = sealer.seal(plain);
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

void readString(const Json& object, const char* key, std::string& field) {
  auto it = object.find(key);
  if (it != object.end() && it->is_string()) field = it->get<std::string>();
}

void readInteger(const Json& object, const char* key, std::int64_t& field) {
  auto it = object.find(key);
  if (it == object.end()) return;
  if (it->is_number_integer() && !it->is_number_unsigned()) field = it->get<std::int64_t>();
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    field = static_cast<std::int64_t>(it->get<std::uint64_t>());
  }
}

void readBoolean(const Json& object, const char* key, bool& field) {
  auto it = object.find(key);
  if (it != object.end() && it->is_boolean()) field = it->get<bool>();
}

void readStringList(const Json& object, const char* key, std::optional<std::vector<std::string>>& field) {
  auto it = object.find(key);
  if (it == object.end()) return;
  if (it->is_null()) {
    field.reset();
    return;
  }
  if (!it->is_array()) return;
  std::vector<std::string> items;
  for (const auto& element : *it) {
    if (!element.is_string()) return;
    items.push_back(element.get<std::string>());
  }
  field = std::move(items);
}

// Whether the text is a record at all: a JSON object. Anything else is damage.
bool isRecordText(std::string_view text) {
  return Json::parse(text, nullptr, /*allow_exceptions=*/false).is_object();
}

std::string fileTimeStamp() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  std::string stamp = platform::localTimestamp(seconds);  // YYYY-MM-DD HH:MM:SS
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
    if (it->path().filename().string().starts_with(prefix)) copies.push_back(it->path());
  }
  if (copies.size() <= kDamagedCopiesKept) return;
  std::sort(copies.begin(), copies.end());
  for (std::size_t i = 0; i + kDamagedCopiesKept < copies.size(); ++i) std::filesystem::remove(copies[i], ec);
}

// Keeps the bytes of a damaged file beside it; false when that failed.
bool keepDamagedCopy(const std::filesystem::path& storePath, const std::string& bytes) {
  auto copy = storePath;
  copy += kDamagedCopyInfix + fileTimeStamp();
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
  file["access_token"] = sealField(data.AccessToken, sealer, sealFailed);
  file["token_expires"] = data.TokenExpires;
  file["username"] = data.Username;
  file["device_key"] = data.DeviceKey;
  file["sign_key_pkcs8"] = sealField(data.SignKeyPKCS8, sealer, sealFailed);
  file["kx_key_pkcs8"] = sealField(data.KxKeyPKCS8, sealer, sealFailed);
  file["node_id"] = data.NodeID;
  file["node_name"] = data.NodeName;
  file["upload_bytes"] = data.UploadBytes;
  file["download_bytes"] = data.DownloadBytes;
  file["ignored_version"] = data.IgnoredVersion;
  file["notice_key"] = data.NoticeKey;
  file["route_mode"] = data.RouteMode;
  file["route_processes"] = data.RouteProcesses ? OrderedJson(*data.RouteProcesses) : OrderedJson(nullptr);
  file["rules_version"] = data.RulesVersion;
  file["core_extracted"] = data.CoreExtracted;
  file["proxy_saved"] = data.ProxySaved;
  file["saved_proxy_enable"] = data.SavedProxyEnable;
  file["saved_proxy_server"] = data.SavedProxyServer;
  file["must_change_password"] = data.MustChangePassword;
  file["whitelisted"] = data.Whitelisted;
  // A secret that cannot be sealed must not be written in the clear.
  if (sealFailed) return makeError("无法加密保存登录信息");
  return toJsonText(file, 2);
}

StoreData decodeStoreFile(std::string_view text, platform::SecretSealer& sealer) {
  StoreData data;
  Json file = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!file.is_object()) return data;
  readString(file, "access_token", data.AccessToken);
  readString(file, "token_expires", data.TokenExpires);
  readString(file, "username", data.Username);
  readString(file, "device_key", data.DeviceKey);
  readString(file, "sign_key_pkcs8", data.SignKeyPKCS8);
  readString(file, "kx_key_pkcs8", data.KxKeyPKCS8);
  readInteger(file, "node_id", data.NodeID);
  readString(file, "node_name", data.NodeName);
  readInteger(file, "upload_bytes", data.UploadBytes);
  readInteger(file, "download_bytes", data.DownloadBytes);
  readInteger(file, "ignored_version", data.IgnoredVersion);
  readString(file, "notice_key", data.NoticeKey);
  readInteger(file, "route_mode", data.RouteMode);
  readStringList(file, "route_processes", data.RouteProcesses);
  readInteger(file, "rules_version", data.RulesVersion);
  readString(file, "core_extracted", data.CoreExtracted);
  readBoolean(file, "proxy_saved", data.ProxySaved);
  readInteger(file, "saved_proxy_enable", data.SavedProxyEnable);
  readString(file, "saved_proxy_server", data.SavedProxyServer);
  readBoolean(file, "must_change_password", data.MustChangePassword);
  readBoolean(file, "whitelisted", data.Whitelisted);
  data.AccessToken = unsealField(data.AccessToken, sealer);
  data.SignKeyPKCS8 = unsealField(data.SignKeyPKCS8, sealer);
  data.KxKeyPKCS8 = unsealField(data.KxKeyPKCS8, sealer);
  return data;
}

Store::Store(std::filesystem::path storePath, platform::SecretSealer& sealer, StoreData initial)
    : path_(std::move(storePath)), sealer_(sealer), data_(std::move(initial)) {}

StoreData Store::read() const {
  std::lock_guard lock(fieldsMutex_);
  return data_;
}

void Store::save() {
  std::lock_guard saving(saveMutex_);
  if (leaveFileAlone_) return;
  auto text = encodeStoreFile(read(), sealer_);
  if (!text) return;
  auto saved = replaceFile(path_, text.value());
  if (saved) {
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
  leaveFileAlone_ = true;
}

void Store::clearSession() {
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
      data.DeviceKey = random ? random.value()
                              : std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   std::chrono::system_clock::now().time_since_epoch())
                                                   .count());
      made = true;
    }
    key = data.DeviceKey;
  });
  if (made) save();
  return key;
}

std::unique_ptr<Store> loadStore(const DataPaths& paths, platform::SecretSealer& sealer) {
  StoreData data;
  bool leaveAlone = false;
  FileRead file = readWholeFile(paths.storePath);
  switch (file.failure) {
    case ReadFailure::None:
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
  if (data.RouteMode < 0 || data.RouteMode > 3) data.RouteMode = kDefaultRouteMode;
  bool migrate = data.RulesVersion < kCurrentRulesVersion;
  if (migrate) {
    // Older builds defaulted to routing everything; smart split is the default now.
    if (data.RouteMode == 0) data.RouteMode = kDefaultRouteMode;
    data.RulesVersion = kCurrentRulesVersion;
  }
  auto store = std::make_unique<Store>(paths.storePath, sealer, std::move(data));
  if (leaveAlone) store->leaveFileAlone();
  if (migrate) store->save();
  return store;
}

Result<std::string> randomHex(int digits) {
  std::string bytes(static_cast<size_t>((digits + 1) / 2), '\0');
  if (!platform::secureRandom(bytes.data(), bytes.size())) return makeError("随机数生成失败");
  std::string hex = text::hexEncode(bytes);
  hex.resize(static_cast<size_t>(digits));
  return hex;
}

}  // namespace kv
