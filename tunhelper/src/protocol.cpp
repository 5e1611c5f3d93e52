/*
 * Defines the wire format between client and helper: JSON objects carrying v equal to
 * kProtocolVersion, each framed by a four-byte big-endian length. Requests are encoded from
 * Request and parsed back into it, with operation and step names looked up in two tables. Each
 * operation accepts only its own members, so stray fields are rejected. Replies carry ok and a
 * data object, plus an error text on failure. FrameReader splits a byte stream into frames and
 * stops for good once a header announces more than kMaxFrameBytes.
 */
#include "tunhelper/protocol.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <utility>

#include "text/ipv4.h"

namespace kv::tunhelper {
namespace {

using nlohmann::json;

// Name tables used both ways: encoding looks up the name of a value, and parsing looks up the
// value of a name. An operation or step missing here can be neither sent nor accepted.
constexpr std::array<std::pair<Operation, std::string_view>, 6> kOperations{{
    {Operation::Hello, "hello"},
    {Operation::Tun, "tun"},
    {Operation::PrepareCore, "prepareCore"},
    {Operation::StartCore, "startCore"},
    {Operation::StopCore, "stopCore"},
    {Operation::CoreStatus, "coreStatus"},
}};

constexpr std::array<std::pair<TunStep, std::string_view>, 8> kSteps{{
    {TunStep::SetAddress, "setAddress"},
    {TunStep::AddHostRoute, "addHostRoute"},
    {TunStep::AddDefaultRoute, "addDefaultRoute"},
    {TunStep::AddDefaultRouteOtherWay, "addDefaultRouteOtherWay"},
    {TunStep::SetDns, "setDns"},
    {TunStep::DeleteDefaultRoute, "deleteDefaultRoute"},
    {TunStep::DeleteHostRoute, "deleteHostRoute"},
    {TunStep::ResetDns, "resetDns"},
}};

std::string_view operationName(Operation op) {
  for (const auto& [value, name] : kOperations) {
    if (value == op) return name;
  }
  return {};
}

// Only host-route steps carry an address, and only adding a host route carries a gateway;
// encodeRequest and parseTun both rely on these two checks.
bool needsAddress(TunStep step) { return step == TunStep::AddHostRoute || step == TunStep::DeleteHostRoute; }
bool needsGateway(TunStep step) { return step == TunStep::AddHostRoute; }

// Only the members named may be present, so a request never carries something the helper
// would silently ignore.
bool onlyMembers(const json& object, std::initializer_list<std::string_view> allowed) {
  // Only keys are checked here, and an empty object passes; the values are checked by each parser.
  return std::all_of(object.items().begin(), object.items().end(), [&](const auto& item) {
    return std::find(allowed.begin(), allowed.end(), item.key()) != allowed.end();
  });
}

Result<std::string> ipv4Member(const json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return makeError(std::string("缺少 ") + name);
  const auto& text = found->get_ref<const std::string&>();
  // The text must parse as canonical IPv4 under text::kCanonicalIPv4; the accepted string is
  // returned unchanged.
  if (!text::parseIPv4(text, text::kCanonicalIPv4)) return makeError(std::string(name) + " 不是 IPv4 地址");
  return text;
}

Result<TunRequest> parseTun(const json& object) {
  if (!onlyMembers(object, {"v", "op", "step", "address", "gateway"})) return makeError("请求含有未知字段");
  auto step = object.find("step");
  if (step == object.end() || !step->is_string()) return makeError("缺少 step");
  const auto& name = step->get_ref<const std::string&>();
  auto known = std::find_if(kSteps.begin(), kSteps.end(), [&](const auto& entry) { return entry.second == name; });
  // The echoed name is cut to 64 characters, so the error text stays bounded.
  if (known == kSteps.end()) return makeError("未知的隧道操作: " + name.substr(0, 64));
  TunRequest tun{known->first, {}, {}};
  // A member this step does not use is an error, not ignored.
  if (needsAddress(tun.step)) {
    auto address = ipv4Member(object, "address");
    if (!address) return address.error();
    tun.address = std::move(address).value();
  } else if (object.contains("address")) {
    return makeError("此操作不带 address");
  }
  if (needsGateway(tun.step)) {
    auto gateway = ipv4Member(object, "gateway");
    if (!gateway) return gateway.error();
    tun.gateway = std::move(gateway).value();
  } else if (object.contains("gateway")) {
    return makeError("此操作不带 gateway");
  }
  return tun;
}

Result<std::string> parseConfig(const json& object) {
  if (!onlyMembers(object, {"v", "op", "config"})) return makeError("请求含有未知字段");
  auto config = object.find("config");
  if (config == object.end() || !config->is_string()) return makeError("缺少 config");
  const auto& text = config->get_ref<const std::string&>();
  if (text.size() > kMaxConfigBytes) return makeError("内核配置过长");
  return text;
}

Result<int> parsePid(const json& object) {
  if (!onlyMembers(object, {"v", "op", "pid"})) return makeError("请求含有未知字段");
  auto pid = object.find("pid");
  // Values outside 1..INT_MAX are refused with the same missing-pid error, so the cast below
  // cannot overflow.
  if (pid == object.end() || !pid->is_number_integer() || pid->get<std::int64_t>() <= 0 ||
      pid->get<std::int64_t>() > std::numeric_limits<int>::max()) {
    return makeError("缺少 pid");
  }
  return static_cast<int>(pid->get<std::int64_t>());
}

}  // namespace

std::string_view tunStepName(TunStep step) {
  for (const auto& [value, name] : kSteps) {
    if (value == step) return name;
  }
  return {};
}

std::string encodeRequest(const Request& request) {
  json object{{"v", kProtocolVersion}, {"op", operationName(request.op)}};
  if (request.op == Operation::Tun) {
    object["step"] = tunStepName(request.tun.step);
    if (needsAddress(request.tun.step)) object["address"] = request.tun.address;
    if (needsGateway(request.tun.step)) object["gateway"] = request.tun.gateway;
  }
  if (request.op == Operation::StartCore) object["config"] = request.config;
  if (request.op == Operation::StopCore) object["pid"] = request.pid;
  // error_handler_t::replace makes dump substitute invalid UTF-8 instead of throwing, so a config
  // string with bad bytes still encodes.
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<Request> parseRequest(std::string_view text) {
  // The size is checked before parsing, so oversized text never reaches the JSON parser.
  if (text.size() > kMaxFrameBytes) return makeError("请求过长");
  // With exceptions off, malformed JSON yields a discarded value, which then fails the is_object
  // test.
  const json object = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return makeError("请求不是 JSON 对象");
  auto version = object.find("v");
  // The version must match exactly; older and newer peers are both refused.
  if (version == object.end() || !version->is_number_integer() || version->get<std::int64_t>() != kProtocolVersion) {
    return makeError("协议版本不符，请同时更新客户端与辅助服务");
  }
  auto op = object.find("op");
  if (op == object.end() || !op->is_string()) return makeError("缺少 op");
  const auto& name = op->get_ref<const std::string&>();
  auto known =
      std::find_if(kOperations.begin(), kOperations.end(), [&](const auto& entry) { return entry.second == name; });
  if (known == kOperations.end()) return makeError("未知的请求: " + name.substr(0, 64));
  // Each operation then checks its own members; Hello, PrepareCore and CoreStatus may carry only v
  // and op.
  Request request{known->first, {}, {}, 0};
  if (request.op == Operation::Tun) {
    auto tun = parseTun(object);
    if (!tun) return tun.error();
    request.tun = std::move(tun).value();
  } else if (request.op == Operation::StartCore) {
    auto config = parseConfig(object);
    if (!config) return config.error();
    request.config = std::move(config).value();
  } else if (request.op == Operation::StopCore) {
    auto pid = parsePid(object);
    if (!pid) return pid.error();
    request.pid = pid.value();
  } else if (!onlyMembers(object, {"v", "op"})) {
    return makeError("请求含有未知字段");
  }
  return request;
}

Reply Reply::success(nlohmann::json data) { return Reply{true, {}, std::move(data)}; }
Reply Reply::failure(std::string error) { return Reply{false, std::move(error), json::object()}; }

std::string encodeReply(const Reply& reply) {
  json object{{"v", kProtocolVersion}, {"ok", reply.ok}, {"data", reply.data}};
  if (!reply.ok) object["error"] = reply.error;
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<Reply> parseReply(std::string_view text) {
  const json object = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return makeError("辅助服务的回复不是 JSON 对象");
  auto version = object.find("v");
  if (version == object.end() || !version->is_number_integer() || version->get<std::int64_t>() != kProtocolVersion) {
    return makeError("协议版本不符，请同时更新客户端与辅助服务");
  }
  auto ok = object.find("ok");
  auto data = object.find("data");
  if (ok == object.end() || !ok->is_boolean() || data == object.end() || !data->is_object()) {
    return makeError("辅助服务的回复不完整");
  }
  Reply reply{ok->get<bool>(), {}, *data};
  if (!reply.ok) {
    auto error = object.find("error");
    // A missing or non-string error gets a generic message instead.
    reply.error = error != object.end() && error->is_string() ? error->get<std::string>() : "辅助服务拒绝了请求";
  }
  return reply;
}

std::string frame(std::string_view message) {
  const auto length = static_cast<std::uint32_t>(message.size());
  // Example: a 300-byte message gets the header bytes 0, 0, 1, 44, since 300 = 1*256 + 44.
  std::string framed{static_cast<char>(length >> 24U), static_cast<char>((length >> 16U) & 0xFFU),
                     static_cast<char>((length >> 8U) & 0xFFU), static_cast<char>(length & 0xFFU)};
  framed.append(message);
  return framed;
}

void FrameReader::append(std::string_view bytes) {
  // Once the reader is oversized, further bytes are dropped, and no later frame can be read.
  if (!oversized_) pending_.append(bytes);
}

std::optional<std::string> FrameReader::next() {
  if (oversized_ || pending_.size() < kFrameHeaderBytes) return std::nullopt;
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < kFrameHeaderBytes; ++i) {
    length = (length << 8U) | static_cast<unsigned char>(pending_[i]);
  }
  // An announced length over the limit marks the reader oversized and discards everything, without
  // waiting for the body.
  if (length > kMaxFrameBytes) {
    oversized_ = true;
    pending_.clear();
    return std::nullopt;
  }
  // Waits until the whole body has arrived; a partial frame stays buffered for the next append.
  if (pending_.size() < kFrameHeaderBytes + length) return std::nullopt;
  std::string message = pending_.substr(kFrameHeaderBytes, length);
  // Only this frame is removed, so bytes of a following frame stay for the next call.
  pending_.erase(0, kFrameHeaderBytes + length);
  return message;
}

}  // namespace kv::tunhelper
