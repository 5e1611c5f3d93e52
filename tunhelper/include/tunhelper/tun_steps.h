// The tunnel steps on both sides of the helper: the window's process words its route and
// resolver commands as requests, and the helper turns a checked request back into the one
// command it stands for, and knows what takes each change back.
#pragma once

#include <optional>

#include "sysnet/routing_commands.h"
#include "tunhelper/protocol.h"

namespace kv::tunhelper {

// The program name the client-side command set uses; `run` sends such commands to the helper.
inline constexpr const char* kHelperProgram = "kelvoravpn-helper";

// The command the helper runs for a checked request: always the Linux command set's own.
sysnet::CommandLine commandFor(const TunRequest& request);

// The request that takes the change back; none for the steps that remove, and for the
// adapter's address, which goes with the adapter.
std::optional<TunRequest> undoOf(const TunRequest& request);

// The command set the tunnel router uses when the helper makes the changes: each command is
// a request in the form tunRequestFrom reads.
const sysnet::TunCommandSet& helperTunCommands();
std::optional<TunRequest> tunRequestFrom(const sysnet::CommandLine& command);

}  // namespace kv::tunhelper
