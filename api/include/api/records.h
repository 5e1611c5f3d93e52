// The service's answers as typed records, the strict decoder of a successful answer, and the
// records' page form.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kv::api {

// A JSON object decoded as it came (null when the service sent none).
using FreeForm = nlohmann::json;

// Every member's JSON name is listed once, beside the decoder that walks it (records.cpp).

struct LoginUser {
  std::string Username;
  bool MustChangePassword = false;
};

struct LoginResult {
  std::string AccessToken;
  std::string ExpiresAt;
  LoginUser User;
  bool KickedPrevious = false;
};

struct NodeGroupRef {
  std::int64_t ID = 0;
  std::string Name;
};

struct MeResult {
  std::string Username;
  std::string Status;
  std::string ExpireAt;
  std::int64_t WarningCount = 0;
  std::optional<NodeGroupRef> NodeGroup;  // null when absent
  FreeForm Traffic;
  FreeForm Session;
  FreeForm Promo;
  std::string Tier;
  bool Expired = false;
  std::optional<std::string> Email;  // null when absent
};

struct NodeItem {
  std::int64_t ID = 0;
  std::string Name;
  std::string Role;
  bool Enabled = false;
  bool Active = false;
  std::int64_t GroupID = 0;
  std::string GroupName;
  std::string GroupTier;
  bool Locked = false;
};

struct NodeGroupEntry {
  std::int64_t ID = 0;
  std::string Name;
  std::string Tier;
  bool Locked = false;
  std::int64_t Online = 0;
  std::int64_t MaxOn = 0;
  std::int64_t NodeNum = 0;
};

struct NodeListResult {
  FreeForm Group;
  FreeForm Tier;
  std::int64_t Online = 0;
  std::optional<std::vector<NodeItem>> Nodes;         // null when the service sent none
  std::optional<std::vector<NodeGroupEntry>> Groups;  // null when the service sent none
};

struct Maintenance {
  bool Enabled = false;
  std::string Mode;
  std::string Title;
  std::string Content;
  std::string Until;
};

struct Announcement {
  std::int64_t ID = 0;
  std::string Title;
  std::string Content;
  bool ForceDisplay = false;
};

struct BootstrapResult {
  std::string ServerTime;
  Maintenance Maint;
  std::optional<std::vector<Announcement>> Announcements;
  std::string Contact;
  FreeForm Promo;
};

// NOLINTNEXTLINE(bugprone-exception-escape): its generated members move a string and a JSON value, neither throws
struct ConnectResult {
  std::int64_t SessionID = 0;
  std::string SessionToken;
  std::string NodeName;
  FreeForm Payload;  // the node description, plain or sealed
};

struct VersionInfo {
  std::string VersionName;
  std::int64_t VersionCode = 0;
  std::string DownloadURL;
  std::int64_t FileSize = 0;
  std::string Sha256;
  std::string ReleaseNotes;
  bool Mandatory = false;
  std::int64_t MinimumVersionCode = 0;
};

// Decodes the body of a successful answer. Surrounding white space is ignored; an empty body or
// "null" gives the zero record (no version for std::optional<VersionInfo>). Members the record
// does not name are ignored, absent and null members keep their zero values; anything else that
// does not fit (not JSON, not an object, a member of the wrong type, a fraction or an out-of-range
// number for an integer) fails with "服务端返回格式异常".
// T: FreeForm, LoginResult, MeResult, NodeListResult, BootstrapResult, ConnectResult,
// std::optional<VersionInfo>.
template <class T>
Result<T> decodeAnswer(std::string_view body);

// The page form: exactly the record's own members; absent optional members and never-filled lists
// as null.
nlohmann::json toPageJson(const MeResult& me);
nlohmann::json toPageJson(const NodeListResult& list);
nlohmann::json toPageJson(const BootstrapResult& bootstrap);
nlohmann::json toPageJson(const VersionInfo& version);

}  // namespace kv::api
