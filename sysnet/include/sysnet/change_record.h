// What this client has changed in the system and not yet undone, kept in a small file in
// the data folder. Each change is written down before it is made and struck off once it is
// undone, so a run that ended without its teardown (killed, crashed, power lost) is
// repaired at the next start.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/command.h"
#include "platform/system_proxy.h"
#include "store/store.h"
#include "sysnet/routing_commands.h"

namespace kv::sysnet {

inline constexpr const char* kChangeRecordFileName = "system-changes.json";

struct SystemChanges {
  // The proxy setting this client put in place of the user's; the user's own is the
  // Store's remembered one.
  std::optional<platform::ProxySetting> proxyLeft;
  // Host routes this client added itself (not ones that were there before).
  std::vector<std::string> hostRoutes;
  bool defaultRoute = false;  // the default route through the TUN adapter
  int corePid = 0;
  std::string corePath;
  // The run that made the changes.
  int ownerPid = 0;
  std::string ownerPath;

  bool empty() const { return !proxyLeft && hostRoutes.empty() && !defaultRoute && corePid == 0; }
  bool operator==(const SystemChanges&) const = default;
};

std::string encodeSystemChanges(const SystemChanges& changes);
// Nothing when the text is not a record of changes.
std::optional<SystemChanges> decodeSystemChanges(std::string_view text);

class ChangeRecord {
 public:
  explicit ChangeRecord(std::filesystem::path file);
  ChangeRecord(const ChangeRecord&) = delete;
  ChangeRecord& operator=(const ChangeRecord&) = delete;

  // Changes this run's record and writes it out (atomically) before returning; an empty
  // record removes the file.
  void update(const std::function<void(SystemChanges&)>& change);
  SystemChanges read() const;
  // What an earlier run left in the file, if anything.
  std::optional<SystemChanges> leftByEarlierRun() const;
  void forgetEarlierRun();

 private:
  void writeLocked();

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  SystemChanges changes_;
};

// What the repair needs from the system; tests hand in their own.
struct RepairDeps {
  std::function<platform::CommandOutcome(const CommandLine&)> run;
  const TunCommandSet* commands = nullptr;
  std::function<platform::ProxySetting()> readProxy;
  std::function<void(std::int64_t, const std::string&)> applyProxy;
  std::function<std::string(int)> imagePath;  // empty when the process is gone
  std::function<bool(int)> kill;
  int ownPid = 0;
};
RepairDeps systemRepairDeps();

// Undoes what a run that is gone left in the record: its routes, its core, and its proxy
// change — the user's proxy is put back only while the setting is still the one that run
// left; a setting the user has chosen since stands, and the remembered one is dropped.
// One log line per repair. A record of a run still alive is left alone.
void repairLeftChanges(ChangeRecord& record, Store& store, const RepairDeps& deps = systemRepairDeps());

}  // namespace kv::sysnet
