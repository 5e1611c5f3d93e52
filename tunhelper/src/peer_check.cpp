/*
 * Reads the connecting process's credentials from the kernel and decides access. Root is always
 * admitted; any other user gets in only if the peer's gid, or a group listed for that user in the
 * group database, matches the helper's group.
 */
#include "peer_check.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kv::tunhelper {

std::optional<Peer> peerOf(int socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return Peer{credentials.pid, credentials.uid, credentials.gid};
}

Result<void> mayUse(const Peer& peer, std::optional<gid_t> group) {
  if (peer.uid == 0) return {};
  const std::string refused = "无权使用 KelvoraVPN 辅助服务：用户 " + std::to_string(peer.uid) + " 不在其用户组中";
  if (!group) return makeError(refused);
  // If the peer's gid from SO_PEERCRED already matches, the database lookup is skipped.
  if (peer.gid == *group) return {};
  std::vector<char> buffer(16 * 1024);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(peer.uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return makeError(refused);
  }
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // When 64 entries are too few, getgrouplist fails and sets count to the number it needs; the
  // list is grown once and asked again.
  if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) return makeError(refused);
  }
  // Shrinks the list to the groups actually returned, so unused slots are never compared.
  groups.resize(static_cast<std::size_t>(count));
  if (std::find(groups.begin(), groups.end(), *group) != groups.end()) return {};
  return makeError(refused);
}

std::optional<gid_t> groupNamed(const char* name) {
  std::vector<char> buffer(16 * 1024);
  group entry{};
  group* found = nullptr;
  if (::getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return found->gr_gid;
}

}  // namespace kv::tunhelper
