/*
 * Decodes JSON answer bodies into the service's records and turns records back into JSON for the
 * page. Each record's members are listed once in a Members specialization as pairs of name and
 * member pointer. forEachMember walks such a list, and both the read overloads and pageValue use
 * it. Decoding is strict about types but lenient about presence: absent or null members keep zero
 * values, unlisted ones are skipped, and any type mismatch throws BadShape. decodeAnswer catches
 * BadShape and returns a single error.
 */
#include "api/records.h"

#include <limits>
#include <tuple>
#include <type_traits>

#include "api/api_error.h"
#include "text/trim.h"

namespace kv::api {
namespace {

using nlohmann::json;

// Thrown inside the decoder only; decodeAnswer turns it into the one user-facing text.
struct BadShape {};

// Null counts as absent here, so a null member leaves its slot at its zero value.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Each record's members and their JSON names, listed once: decoding and the page form both
// walk these lists, so a member cannot be read under one name and shown under another.
template <class Record, class Value>
struct Member {
  const char* name;
  // The member that this JSON name fills. Its Value type picks which read and pageValue overload
  // handles it.
  Value Record::*pointer;
};

template <class Record>
struct Members;

// Only types with a Members specialization qualify. This keeps the record overloads of read and
// pageValue from matching plain values.
template <class Record>
concept Walkable = requires { Members<std::remove_cv_t<Record>>::list; };

// Calls fn(name, member) for every listed member of `record`, in the listed order.
template <Walkable Record, class Fn>
void forEachMember(Record& record, Fn&& fn) {
  // A fold over the tuple calls fn once per listed member, in list order.
  std::apply([&](const auto&... members) { (fn(members.name, record.*members.pointer), ...); },
             Members<std::remove_cv_t<Record>>::list);
}

template <>
struct Members<LoginUser> {
  static constexpr std::tuple list{Member<LoginUser, std::string>{"username", &LoginUser::Username},
                                   Member<LoginUser, bool>{"must_change_password", &LoginUser::MustChangePassword}};
};

template <>
struct Members<LoginResult> {
  // user is itself a listed record, so it is decoded and shown through the same walk.
  static constexpr std::tuple list{
      Member<LoginResult, std::string>{"access_token", &LoginResult::AccessToken},
      Member<LoginResult, std::string>{"expires_at", &LoginResult::ExpiresAt},
      Member<LoginResult, LoginUser>{"user", &LoginResult::User},
      Member<LoginResult, bool>{"kicked_previous", &LoginResult::KickedPrevious}};
};

template <>
struct Members<NodeGroupRef> {
  static constexpr std::tuple list{Member<NodeGroupRef, std::int64_t>{"id", &NodeGroupRef::ID},
                                   Member<NodeGroupRef, std::string>{"name", &NodeGroupRef::Name}};
};

template <>
struct Members<MeResult> {
  // node_group and email are optionals. Absent or null leaves them empty, and the page form shows
  // them as null.
  static constexpr std::tuple list{
      Member<MeResult, std::string>{"username", &MeResult::Username},
      Member<MeResult, std::string>{"status", &MeResult::Status},
      Member<MeResult, std::string>{"expire_at", &MeResult::ExpireAt},
      Member<MeResult, std::int64_t>{"warning_count", &MeResult::WarningCount},
      Member<MeResult, std::optional<NodeGroupRef>>{"node_group", &MeResult::NodeGroup},
      Member<MeResult, FreeForm>{"traffic", &MeResult::Traffic},
      Member<MeResult, FreeForm>{"session", &MeResult::Session},
      Member<MeResult, FreeForm>{"promo", &MeResult::Promo},
      Member<MeResult, std::string>{"tier", &MeResult::Tier},
      Member<MeResult, bool>{"expired", &MeResult::Expired},
      Member<MeResult, std::optional<std::string>>{"email", &MeResult::Email}};
};

template <>
struct Members<NodeItem> {
  static constexpr std::tuple list{
      Member<NodeItem, std::int64_t>{"id", &NodeItem::ID},
      Member<NodeItem, std::string>{"name", &NodeItem::Name},
      Member<NodeItem, std::string>{"role", &NodeItem::Role},
      Member<NodeItem, bool>{"enabled", &NodeItem::Enabled},
      Member<NodeItem, bool>{"active", &NodeItem::Active},
      Member<NodeItem, std::int64_t>{"group_id", &NodeItem::GroupID},
      Member<NodeItem, std::string>{"group_name", &NodeItem::GroupName},
      Member<NodeItem, std::string>{"group_tier", &NodeItem::GroupTier},
      Member<NodeItem, bool>{"locked", &NodeItem::Locked}};
};

template <>
struct Members<NodeGroupEntry> {
  static constexpr std::tuple list{
      Member<NodeGroupEntry, std::int64_t>{"id", &NodeGroupEntry::ID},
      Member<NodeGroupEntry, std::string>{"name", &NodeGroupEntry::Name},
      Member<NodeGroupEntry, std::string>{"tier", &NodeGroupEntry::Tier},
      Member<NodeGroupEntry, bool>{"locked", &NodeGroupEntry::Locked},
      Member<NodeGroupEntry, std::int64_t>{"online", &NodeGroupEntry::Online},
      Member<NodeGroupEntry, std::int64_t>{"max_online", &NodeGroupEntry::MaxOn},
      Member<NodeGroupEntry, std::int64_t>{"node_count", &NodeGroupEntry::NodeNum}};
};

template <>
struct Members<NodeListResult> {
  // nodes and groups stay empty optionals when absent. The page form then shows null for a missing
  // list and [] for an empty one.
  static constexpr std::tuple list{
      Member<NodeListResult, FreeForm>{"group", &NodeListResult::Group},
      Member<NodeListResult, FreeForm>{"tier", &NodeListResult::Tier},
      Member<NodeListResult, std::int64_t>{"online", &NodeListResult::Online},
      Member<NodeListResult, std::optional<std::vector<NodeItem>>>{"nodes", &NodeListResult::Nodes},
      Member<NodeListResult, std::optional<std::vector<NodeGroupEntry>>>{"groups", &NodeListResult::Groups}};
};

template <>
struct Members<Maintenance> {
  static constexpr std::tuple list{Member<Maintenance, bool>{"enabled", &Maintenance::Enabled},
                                   Member<Maintenance, std::string>{"mode", &Maintenance::Mode},
                                   Member<Maintenance, std::string>{"title", &Maintenance::Title},
                                   Member<Maintenance, std::string>{"content", &Maintenance::Content},
                                   Member<Maintenance, std::string>{"until", &Maintenance::Until}};
};

template <>
struct Members<Announcement> {
  static constexpr std::tuple list{Member<Announcement, std::int64_t>{"id", &Announcement::ID},
                                   Member<Announcement, std::string>{"title", &Announcement::Title},
                                   Member<Announcement, std::string>{"content", &Announcement::Content},
                                   Member<Announcement, bool>{"force_display", &Announcement::ForceDisplay}};
};

template <>
struct Members<BootstrapResult> {
  // maintenance is a plain record, not optional. When absent it keeps zero values and still
  // appears in the page form as an object.
  static constexpr std::tuple list{
      Member<BootstrapResult, std::string>{"server_time", &BootstrapResult::ServerTime},
      Member<BootstrapResult, Maintenance>{"maintenance", &BootstrapResult::Maint},
      Member<BootstrapResult, std::optional<std::vector<Announcement>>>{"announcements",
                                                                         &BootstrapResult::Announcements},
      Member<BootstrapResult, std::string>{"contact", &BootstrapResult::Contact},
      Member<BootstrapResult, FreeForm>{"promo", &BootstrapResult::Promo}};
};

template <>
struct Members<ConnectResult> {
  static constexpr std::tuple list{Member<ConnectResult, std::int64_t>{"session_id", &ConnectResult::SessionID},
                                   Member<ConnectResult, std::string>{"session_token", &ConnectResult::SessionToken},
                                   Member<ConnectResult, std::string>{"node_name", &ConnectResult::NodeName},
                                   Member<ConnectResult, FreeForm>{"payload", &ConnectResult::Payload}};
};

template <>
struct Members<VersionInfo> {
  static constexpr std::tuple list{
      Member<VersionInfo, std::string>{"version_name", &VersionInfo::VersionName},
      Member<VersionInfo, std::int64_t>{"version_code", &VersionInfo::VersionCode},
      Member<VersionInfo, std::string>{"download_url", &VersionInfo::DownloadURL},
      Member<VersionInfo, std::int64_t>{"file_size", &VersionInfo::FileSize},
      Member<VersionInfo, std::string>{"sha256", &VersionInfo::Sha256},
      Member<VersionInfo, std::string>{"release_notes", &VersionInfo::ReleaseNotes},
      Member<VersionInfo, bool>{"mandatory", &VersionInfo::Mandatory},
      Member<VersionInfo, std::int64_t>{"minimum_version_code", &VersionInfo::MinimumVersionCode}};
};

// Decoding: the value of a present, non-null member into its slot.

void read(const json& value, std::string& out) {
  // Each scalar read accepts only its own JSON type. A number for a string, or a string for a
  // bool, throws BadShape.
  if (!value.is_string()) throw BadShape{};
  out = value.get<std::string>();
}

void read(const json& value, bool& out) {
  if (!value.is_boolean()) throw BadShape{};
  out = value.get<bool>();
}

void read(const json& value, std::int64_t& out) {
  // nlohmann::json stores non-negative integers parsed from text as unsigned. So -5 takes the
  // first branch and 5 the second. 9223372036854775808, one over the int64 maximum, is refused.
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

// A free-form member is kept as it came, but it has to be an object.
void read(const json& value, FreeForm& out) {
  // The object is copied whole, including any members no record lists.
  if (!value.is_object()) throw BadShape{};
  out = value;
}

template <Walkable Record>
void read(const json& object, Record& out);

template <class T>
void read(const json& value, std::optional<T>& out) {
  // Only present, non-null members reach this overload, so the optional is filled only then. A bad
  // shape throws before out is touched.
  T item{};
  read(value, item);
  out = std::move(item);
}

// A null element of a list stays a zero item.
template <class T>
void read(const json& value, std::optional<std::vector<T>>& out) {
  if (!value.is_array()) throw BadShape{};
  // Items are gathered locally and moved in at the end, so out is assigned only when every element
  // decoded.
  std::vector<T> items;
  for (const json& element : value) {
    T item{};
    if (!element.is_null()) read(element, item);
    items.push_back(std::move(item));
  }
  out = std::move(items);
}

// Members the record does not list are ignored; absent and null ones keep their zero values.
template <Walkable Record>
void read(const json& object, Record& out) {
  // Nested records check their own shape too, so a string where a record is expected throws.
  if (!object.is_object()) throw BadShape{};
  forEachMember(out, [&](const char* name, auto& slot) {
    if (const json* value = member(object, name)) read(*value, slot);
  });
}

// The page form: every listed member, absent optional ones and never-filled lists as null.

template <class T>
json pageValue(const T& value) {
  // Plain values go to JSON as they are: strings, bools, integers and free-form objects.
  return json(value);
}

template <Walkable Record>
json pageValue(const Record& record);

template <class T>
json pageValue(const std::optional<T>& value) {
  // A filled optional goes through the overload for its content, so an optional record gets the
  // record form.
  return value ? pageValue(*value) : json(nullptr);
}

template <class T>
json pageValue(const std::optional<std::vector<T>>& items) {
  if (!items) return nullptr;
  json list = json::array();
  // Each element goes through pageValue, so records inside lists get the same page form.
  for (const auto& item : *items) list.push_back(pageValue(item));
  return list;
}

template <Walkable Record>
json pageValue(const Record& record) {
  // Every listed member gets a key even if it was never decoded. Zero values show as 0, false or
  // an empty string.
  json out = json::object();
  forEachMember(record, [&](const char* name, const auto& value) { out[name] = pageValue(value); });
  return out;
}

}  // namespace

// JSON whitespace is trimmed first, so a body of only spaces, or "null" with spaces around it,
// returns a zero T without parsing. Parse failures and shape failures both give kBadAnswerMessage.
template <class T>
Result<T> decodeAnswer(std::string_view body) {
  T record{};
  body = text::trimJsonSpace(body);
  if (body.empty() || body == "null") return record;
  json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return makeError(kBadAnswerMessage);
  try {
    read(parsed, record);
  } catch (const BadShape&) {
    return makeError(kBadAnswerMessage);
  }
  return record;
}

// The template is defined only in this file, so other files can use just these instantiated types.
template Result<FreeForm> decodeAnswer<FreeForm>(std::string_view);
template Result<LoginResult> decodeAnswer<LoginResult>(std::string_view);
template Result<MeResult> decodeAnswer<MeResult>(std::string_view);
template Result<NodeListResult> decodeAnswer<NodeListResult>(std::string_view);
template Result<BootstrapResult> decodeAnswer<BootstrapResult>(std::string_view);
template Result<ConnectResult> decodeAnswer<ConnectResult>(std::string_view);
// For optional<VersionInfo>, an empty or null body gives an empty optional. An object fills it
// through the optional overload, and any other JSON value is refused.
template Result<std::optional<VersionInfo>> decodeAnswer<std::optional<VersionInfo>>(std::string_view);

// Only these four records have a page form outside this file.
json toPageJson(const MeResult& me) { return pageValue(me); }
json toPageJson(const NodeListResult& list) { return pageValue(list); }
json toPageJson(const BootstrapResult& bootstrap) { return pageValue(bootstrap); }
json toPageJson(const VersionInfo& version) { return pageValue(version); }

}  // namespace kv::api
