// Who is at the other end of a connection, as the kernel says (SO_PEERCRED), and whether
// they may use the helper: root, or a user in the helper's group.
#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/result.h"

namespace kv::tunhelper {

struct Peer {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

std::optional<Peer> peerOf(int socket);

// `group` none: the group does not exist on this machine, and only root may use the helper.
// The user's groups are looked up now (the group database), so adding a user to the group
// takes effect for their next connection without a new log-in.
Result<void> mayUse(const Peer& peer, std::optional<gid_t> group);

std::optional<gid_t> groupNamed(const char* name);

}  // namespace kv::tunhelper
