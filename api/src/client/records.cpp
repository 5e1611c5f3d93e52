#include "api/records.h"

#include <limits>

#include "api/api_error.h"
#include "text/trim.h"

namespace kv::api {
namespace {

using nlohmann::json;

// Thrown inside the decoder only; decodeAnswer turns it into the one user-facing text.
struct BadShape {};

const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

void read(const json& value, std::string& out) {
  if (!value.is_string()) throw BadShape{};
  out = value.get<std::string>();
}

void read(const json& value, bool& out) {
  if (!value.is_boolean()) throw BadShape{};
  out = value.get<bool>();
}

void read(const json& value, std::int64_t& out) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<std::int64_t>();
  } else if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw BadShape{};
    out = static_cast<std::int64_t>(number);
  } else {
    // Fractions and exponents do not fit an integer member either.
    throw BadShape{};
  }
}

void readFree(const json& value, FreeForm& out) {
  if (!value.is_object()) throw BadShape{};
  out = value;
}

void read(const json& object, LoginUser& out);
void read(const json& object, NodeGroupRef& out);
void read(const json& object, NodeItem& out);
void read(const json& object, NodeGroupEntry& out);
void read(const json& object, Maintenance& out);
void read(const json& object, Announcement& out);

template <class T>
void field(const json& object, const char* key, T& out) {
  if (const json* value = member(object, key)) read(*value, out);
}

void freeField(const json& object, const char* key, FreeForm& out) {
  if (const json* value = member(object, key)) readFree(*value, out);
}

template <class T>
void field(const json& object, const char* key, std::optional<T>& out) {
  if (const json* value = member(object, key)) {
    T item{};
    read(*value, item);
    out = std::move(item);
  }
}

template <class T>
void field(const json& object, const char* key, std::optional<std::vector<T>>& out) {
  const json* value = member(object, key);
  if (!value) return;
  if (!value->is_array()) throw BadShape{};
  std::vector<T> items;
  for (const json& element : *value) {
    T item{};
    if (!element.is_null()) read(element, item);
    items.push_back(std::move(item));
  }
  out = std::move(items);
}

void requireObject(const json& value) {
  if (!value.is_object()) throw BadShape{};
}

void read(const json& object, LoginUser& out) {
  requireObject(object);
  field(object, "username", out.Username);
  field(object, "must_change_password", out.MustChangePassword);
}

void read(const json& object, NodeGroupRef& out) {
  requireObject(object);
  field(object, "id", out.ID);
  field(object, "name", out.Name);
}

void read(const json& object, NodeItem& out) {
  requireObject(object);
  field(object, "id", out.ID);
  field(object, "name", out.Name);
  field(object, "role", out.Role);
  field(object, "enabled", out.Enabled);
  field(object, "active", out.Active);
  field(object, "group_id", out.GroupID);
  field(object, "group_name", out.GroupName);
  field(object, "group_tier", out.GroupTier);
  field(object, "locked", out.Locked);
}

void read(const json& object, NodeGroupEntry& out) {
  requireObject(object);
  field(object, "id", out.ID);
  field(object, "name", out.Name);
  field(object, "tier", out.Tier);
  field(object, "locked", out.Locked);
  field(object, "online", out.Online);
  field(object, "max_online", out.MaxOn);
  field(object, "node_count", out.NodeNum);
}

void read(const json& object, Maintenance& out) {
  requireObject(object);
  field(object, "enabled", out.Enabled);
  field(object, "mode", out.Mode);
  field(object, "title", out.Title);
  field(object, "content", out.Content);
  field(object, "until", out.Until);
}

void read(const json& object, Announcement& out) {
  requireObject(object);
  field(object, "id", out.ID);
  field(object, "title", out.Title);
  field(object, "content", out.Content);
  field(object, "force_display", out.ForceDisplay);
}

void readTop(const json& object, FreeForm& out) { readFree(object, out); }

void readTop(const json& object, LoginResult& out) {
  requireObject(object);
  field(object, "access_token", out.AccessToken);
  field(object, "expires_at", out.ExpiresAt);
  if (const json* user = member(object, "user")) read(*user, out.User);
  field(object, "kicked_previous", out.KickedPrevious);
}

void readTop(const json& object, MeResult& out) {
  requireObject(object);
  field(object, "username", out.Username);
  field(object, "status", out.Status);
  field(object, "expire_at", out.ExpireAt);
  field(object, "warning_count", out.WarningCount);
  field(object, "node_group", out.NodeGroup);
  freeField(object, "traffic", out.Traffic);
  freeField(object, "session", out.Session);
  freeField(object, "promo", out.Promo);
  field(object, "tier", out.Tier);
  field(object, "expired", out.Expired);
  field(object, "email", out.Email);
}

void readTop(const json& object, NodeListResult& out) {
  requireObject(object);
  freeField(object, "group", out.Group);
  freeField(object, "tier", out.Tier);
  field(object, "online", out.Online);
  field(object, "nodes", out.Nodes);
  field(object, "groups", out.Groups);
}

void readTop(const json& object, BootstrapResult& out) {
  requireObject(object);
  field(object, "server_time", out.ServerTime);
  if (const json* maintenance = member(object, "maintenance")) read(*maintenance, out.Maint);
  field(object, "announcements", out.Announcements);
  field(object, "contact", out.Contact);
  freeField(object, "promo", out.Promo);
}

void readTop(const json& object, ConnectResult& out) {
  requireObject(object);
  field(object, "session_id", out.SessionID);
  field(object, "session_token", out.SessionToken);
  field(object, "node_name", out.NodeName);
  freeField(object, "payload", out.Payload);
}

void readTop(const json& object, std::optional<VersionInfo>& out) {
  requireObject(object);
  VersionInfo version;
  field(object, "version_name", version.VersionName);
  field(object, "version_code", version.VersionCode);
  field(object, "download_url", version.DownloadURL);
  field(object, "file_size", version.FileSize);
  field(object, "sha256", version.Sha256);
  field(object, "release_notes", version.ReleaseNotes);
  field(object, "mandatory", version.Mandatory);
  field(object, "minimum_version_code", version.MinimumVersionCode);
  out = std::move(version);
}

template <class T>
json listOrNull(const std::optional<std::vector<T>>& items, json (*encode)(const T&)) {
  if (!items) return nullptr;
  json list = json::array();
  for (const auto& item : *items) list.push_back(encode(item));
  return list;
}

json nodeJson(const NodeItem& node) {
  return {{"id", node.ID},           {"name", node.Name},           {"role", node.Role},
          {"enabled", node.Enabled}, {"active", node.Active},       {"group_id", node.GroupID},
          {"group_name", node.GroupName}, {"group_tier", node.GroupTier}, {"locked", node.Locked}};
}

json groupJson(const NodeGroupEntry& group) {
  return {{"id", group.ID},         {"name", group.Name},         {"tier", group.Tier},
          {"locked", group.Locked}, {"online", group.Online},     {"max_online", group.MaxOn},
          {"node_count", group.NodeNum}};
}

json announcementJson(const Announcement& item) {
  return {{"id", item.ID}, {"title", item.Title}, {"content", item.Content}, {"force_display", item.ForceDisplay}};
}

}  // namespace

template <class T>
Result<T> decodeAnswer(std::string_view body) {
  T record{};
  body = text::trimJsonSpace(body);
  if (body.empty() || body == "null") return record;
  json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return makeError(kBadAnswerMessage);
  try {
    readTop(parsed, record);
  } catch (const BadShape&) {
    return makeError(kBadAnswerMessage);
  }
  return record;
}

template Result<FreeForm> decodeAnswer<FreeForm>(std::string_view);
template Result<LoginResult> decodeAnswer<LoginResult>(std::string_view);
template Result<MeResult> decodeAnswer<MeResult>(std::string_view);
template Result<NodeListResult> decodeAnswer<NodeListResult>(std::string_view);
template Result<BootstrapResult> decodeAnswer<BootstrapResult>(std::string_view);
template Result<ConnectResult> decodeAnswer<ConnectResult>(std::string_view);
template Result<std::optional<VersionInfo>> decodeAnswer<std::optional<VersionInfo>>(std::string_view);

json toPageJson(const MeResult& me) {
  json out;
  out["username"] = me.Username;
  out["status"] = me.Status;
  out["expire_at"] = me.ExpireAt;
  out["warning_count"] = me.WarningCount;
  out["node_group"] = me.NodeGroup ? json{{"id", me.NodeGroup->ID}, {"name", me.NodeGroup->Name}} : json(nullptr);
  out["traffic"] = me.Traffic;
  out["session"] = me.Session;
  out["promo"] = me.Promo;
  out["tier"] = me.Tier;
  out["expired"] = me.Expired;
  out["email"] = me.Email ? json(*me.Email) : json(nullptr);
  return out;
}

json toPageJson(const NodeListResult& list) {
  json out;
  out["group"] = list.Group;
  out["tier"] = list.Tier;
  out["online"] = list.Online;
  out["nodes"] = listOrNull(list.Nodes, &nodeJson);
  out["groups"] = listOrNull(list.Groups, &groupJson);
  return out;
}

json toPageJson(const BootstrapResult& bootstrap) {
  json out;
  out["server_time"] = bootstrap.ServerTime;
  out["maintenance"] = {{"enabled", bootstrap.Maint.Enabled}, {"mode", bootstrap.Maint.Mode},
                        {"title", bootstrap.Maint.Title},     {"content", bootstrap.Maint.Content},
                        {"until", bootstrap.Maint.Until}};
  out["announcements"] = listOrNull(bootstrap.Announcements, &announcementJson);
  out["contact"] = bootstrap.Contact;
  out["promo"] = bootstrap.Promo;
  return out;
}

json toPageJson(const VersionInfo& version) {
  return {{"version_name", version.VersionName},
          {"version_code", version.VersionCode},
          {"download_url", version.DownloadURL},
          {"file_size", version.FileSize},
          {"sha256", version.Sha256},
          {"release_notes", version.ReleaseNotes},
          {"mandatory", version.Mandatory},
          {"minimum_version_code", version.MinimumVersionCode}};
}

}  // namespace kv::api
