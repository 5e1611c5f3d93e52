/*
 * Converts tun setup steps to command lines and back. HelperTunCommands implements the command-set
 * interface so that each step becomes a call to kHelperProgram, with the step name first and any
 * address values after it. tunRequestFrom reverses that: it builds a JSON request from such a line
 * and runs it through parseRequest. commandFor maps a request onto the Linux command set, and
 * undoOf gives the request that reverses a step.
 */
#include "tunhelper/tun_steps.h"

#include <string>
#include <utility>

namespace kv::tunhelper {
namespace {

class HelperTunCommands final : public sysnet::TunCommandSet {
 public:
  sysnet::CommandLine setAddress() const override { return command(TunStep::SetAddress); }
  sysnet::CommandLine addHostRoute(const std::string& address, const std::string& gateway) const override {
    return command(TunStep::AddHostRoute, {address, gateway});
  }
  // The tun index is dropped here, so the helper line carries only the step name.
  sysnet::CommandLine addDefaultRoute(std::uint32_t /*tunIndex*/) const override {
    return command(TunStep::AddDefaultRoute);
  }
  sysnet::CommandLine addDefaultRouteOtherWay() const override { return command(TunStep::AddDefaultRouteOtherWay); }
  sysnet::CommandLine setDns() const override { return command(TunStep::SetDns); }
  sysnet::CommandLine deleteDefaultRoute(std::uint32_t /*tunIndex*/) const override {
    return command(TunStep::DeleteDefaultRoute);
  }
  sysnet::CommandLine deleteHostRoute(const std::string& address) const override {
    return command(TunStep::DeleteHostRoute, {address});
  }
  sysnet::CommandLine resetDns() const override { return command(TunStep::ResetDns); }

 private:
  static sysnet::CommandLine command(TunStep step, std::vector<std::string> values = {}) {
    sysnet::CommandLine line{kHelperProgram, {std::string(tunStepName(step))}};
    for (auto& value : values) line.arguments.push_back(std::move(value));
    return line;
  }
};

}  // namespace

sysnet::CommandLine commandFor(const TunRequest& request) {
  const auto& commands = sysnet::linuxTunCommands();
  switch (request.step) {
    case TunStep::SetAddress:
      return commands.setAddress();
    case TunStep::AddHostRoute:
      return commands.addHostRoute(request.address, request.gateway);
    case TunStep::AddDefaultRoute:
      // A request holds no interface index, so 0 is passed.
      return commands.addDefaultRoute(0);
    case TunStep::AddDefaultRouteOtherWay:
      return commands.addDefaultRouteOtherWay();
    case TunStep::SetDns:
      return commands.setDns();
    case TunStep::DeleteDefaultRoute:
      return commands.deleteDefaultRoute(0);
    case TunStep::DeleteHostRoute:
      return commands.deleteHostRoute(request.address);
    case TunStep::ResetDns:
      return commands.resetDns();
  }
  // Reached only if the step holds a value outside the listed enumerators; such a step resets DNS.
  return commands.resetDns();
}

// Only host-route, default-route and DNS steps have an undo. Both default-route variants are
// undone by the same delete.
std::optional<TunRequest> undoOf(const TunRequest& request) {
  switch (request.step) {
    case TunStep::AddHostRoute:
      return TunRequest{TunStep::DeleteHostRoute, request.address, {}};
    case TunStep::AddDefaultRoute:
    case TunStep::AddDefaultRouteOtherWay:
      return TunRequest{TunStep::DeleteDefaultRoute, {}, {}};
    case TunStep::SetDns:
      return TunRequest{TunStep::ResetDns, {}, {}};
    default:
      return std::nullopt;
  }
}

const sysnet::TunCommandSet& helperTunCommands() {
  // Built once on the first call, so the returned reference stays valid for the rest of the
  // program.
  static const HelperTunCommands commands;
  return commands;
}

std::optional<TunRequest> tunRequestFrom(const sysnet::CommandLine& command) {
  if (command.program != kHelperProgram || command.arguments.empty()) return std::nullopt;
  nlohmann::json object{{"v", kProtocolVersion}, {"op", "tun"}, {"step", command.arguments[0]}};
  if (command.arguments.size() > 1) object["address"] = command.arguments[1];
  if (command.arguments.size() > 2) object["gateway"] = command.arguments[2];
  // arguments[1] becomes the address and arguments[2] the gateway; a fourth argument rejects the
  // whole line.
  if (command.arguments.size() > 3) return std::nullopt;
  // Serializing and reparsing applies the same checks that parseRequest applies to incoming
  // requests.
  auto request = parseRequest(object.dump());
  if (!request) return std::nullopt;
  return request.value().tun;
}

}  // namespace kv::tunhelper
