// What the window's process asks of the privileged helper and what it answers: one JSON
// object per frame, a frame being the text's length (4 bytes, most significant first) and
// then the text. The helper trusts nothing in a request: every field is checked here
// before anything is done with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace kv::tunhelper {

inline constexpr int kProtocolVersion = 1;
// A core's configuration is the longest thing ever sent (a few tens of kilobytes with a long
// rule list); in JSON its text may take up to twice its length.
inline constexpr std::size_t kMaxConfigBytes = 512 * 1024;
inline constexpr std::size_t kMaxFrameBytes = 2 * kMaxConfigBytes + 1024;
inline constexpr std::size_t kFrameHeaderBytes = 4;

// The changes to the system the helper makes on request. Each names its own arguments, so
// no caller-chosen program, option or adapter ever reaches a command line.
enum class TunStep {
  SetAddress,
  AddHostRoute,             // address, gateway
  AddDefaultRoute,
  AddDefaultRouteOtherWay,
  SetDns,
  DeleteDefaultRoute,
  DeleteHostRoute,          // address
  ResetDns,
};

struct TunRequest {
  TunStep step = TunStep::SetAddress;
  std::string address;  // canonical IPv4 literal, AddHostRoute and DeleteHostRoute only
  std::string gateway;  // canonical IPv4 literal, AddHostRoute only

  bool operator==(const TunRequest&) const = default;
};

enum class Operation {
  Hello,  // the versions agree
  Tun,
  PrepareCore,  // the verified core unpacked where the helper keeps it; answers its "path"
  // Runs the verified core with `config` on its standard input. The request carries one
  // descriptor: the client's console file, which the core's output goes to. Answers "pid".
  StartCore,
  StopCore,  // ends the core with process id `pid`, if that is the one running
  CoreStatus,  // answers "running" and "pid"
};

struct Request {
  Operation op = Operation::Hello;
  TunRequest tun;      // Tun only
  std::string config;  // StartCore only: the core's configuration, a JSON object
  int pid = 0;         // StopCore only

  bool operator==(const Request&) const = default;
};

std::string_view tunStepName(TunStep step);
std::string encodeRequest(const Request& request);
// A clear reason for anything but a well-formed request of this version.
Result<Request> parseRequest(std::string_view text);

struct Reply {
  bool ok = true;
  std::string error;                               // the user-facing reason when not ok
  nlohmann::json data = nlohmann::json::object();  // what the operation answers

  static Reply success(nlohmann::json data = nlohmann::json::object());
  static Reply failure(std::string error);
};

std::string encodeReply(const Reply& reply);
Result<Reply> parseReply(std::string_view text);

// The frame around one message; messages longer than kMaxFrameBytes are never sent.
std::string frame(std::string_view message);

// Cuts a byte stream into messages. A length over kMaxFrameBytes poisons the stream: the
// peer is not speaking this protocol and the connection is to be closed.
class FrameReader {
 public:
  void append(std::string_view bytes);
  // The next whole message, if one has arrived.
  std::optional<std::string> next();
  bool oversized() const { return oversized_; }

 private:
  std::string pending_;
  bool oversized_ = false;
};

}  // namespace kv::tunhelper
