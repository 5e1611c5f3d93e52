// The client's one persisted record, kept in config.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/secret_sealer.h"
#include "store/paths.h"

namespace kv {

inline constexpr std::int64_t kDefaultRouteMode = 3;
inline constexpr std::int64_t kCurrentRulesVersion = 3;

struct StoreData {
  std::string AccessToken;
  std::string TokenExpires;
  std::string Username;
  std::string DeviceKey;
  std::string SignKeyPKCS8;
  std::string KxKeyPKCS8;
  std::int64_t NodeID = 0;
  std::string NodeName;
  std::int64_t UploadBytes = 0;
  std::int64_t DownloadBytes = 0;
  std::int64_t IgnoredVersion = 0;
  std::string NoticeKey;
  std::int64_t RouteMode = kDefaultRouteMode;
  std::optional<std::vector<std::string>> RouteProcesses;  // nullopt: never set
  std::int64_t RulesVersion = 0;
  std::string CoreExtracted;
  bool ProxySaved = false;
  std::int64_t SavedProxyEnable = 0;
  std::string SavedProxyServer;
  bool MustChangePassword = false;
  bool Whitelisted = false;

  bool operator==(const StoreData&) const = default;
};

// The file form: two-space indentation, keys in a fixed order, secrets sealed.
Result<std::string> encodeStoreFile(const StoreData& data, platform::SecretSealer& sealer);
// Reads what it can; members that are missing or of the wrong type keep their defaults.
StoreData decodeStoreFile(std::string_view text, platform::SecretSealer& sealer);

class Store {
 public:
  Store(std::filesystem::path storePath, platform::SecretSealer& sealer, StoreData initial = {});
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // A consistent copy of every field.
  StoreData read() const;

  // Changes fields under the record's lock so concurrent changes are never lost.
  template <class Change>
  void update(Change&& change) {
    std::lock_guard lock(fieldsMutex_);
    change(data_);
  }

  // Writes the whole record through "config.json.tmp" and a rename, so a failed
  // save leaves the previous file intact and no ".tmp" behind. A failure is logged
  // (once for as long as it repeats) and not reported to the caller.
  void save();

  // From now on saves leave the file as it is: for a file this run could not read, whose
  // contents are unknown and must not be replaced by defaults.
  void leaveFileAlone();

  // Forgets the signed-in session; callers save right after.
  void clearSession();
  bool isLoggedIn() const;

  // The installation's identifier, made and saved on first use.
  std::string deviceKeyValue();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  platform::SecretSealer& sealer_;
  mutable std::mutex fieldsMutex_;
  std::mutex saveMutex_;
  bool leaveFileAlone_ = false;   // under saveMutex_
  std::string lastSaveFailure_;   // under saveMutex_
  StoreData data_;
};

// A damaged config.json is kept beside it under this prefix and the time, at most this many.
inline constexpr const char* kDamagedCopyInfix = ".damaged-";
inline constexpr std::size_t kDamagedCopiesKept = 3;

// Loads config.json below `paths`, normalises the route mode and migrates old
// routing defaults (saving at once when it does). A file that cannot be decoded is kept
// as a copy beside it before anything replaces it; one that cannot be read for lack of
// permission is never replaced; either is logged. The run goes on with defaults.
std::unique_ptr<Store> loadStore(const DataPaths& paths, platform::SecretSealer& sealer);

// `digits` lowercase hexadecimal digits from the system's cryptographic random source.
Result<std::string> randomHex(int digits);

}  // namespace kv
