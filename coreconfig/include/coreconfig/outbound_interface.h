// Binding outgoing connections to the physical interface, so that they leave beside the TUN
// adapter instead of looping back into it.
#pragma once

#include "coreconfig/json.h"
#include "coreconfig/xray_options.h"

namespace kv::coreconfig {

Json directOutbound(const xrayOptions& options);

// Adds the interface binding and its TCP options to the stream settings' `sockopt`, keeping
// the members already there. A blank interface name changes nothing.
void applyOutboundInterface(Json& streamSettings, const xrayOptions& options);

}  // namespace kv::coreconfig
