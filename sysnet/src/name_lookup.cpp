/*
 * Resolves a host name through getaddrinfo into IPv4 and IPv6 address text, in the order the
 * resolver returns them, and reports resolver failures as errors carrying gai_strerror's text.
 */
#ifndef _WIN32
#include <netdb.h>
#endif

#include <memory>

#include "platform/sockets.h"
#include "sysnet/addresses.h"

namespace kv::sysnet {
namespace {

// Lets unique_ptr free the resolver's list on every return path.
struct AddrInfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

}  // namespace

Result<std::vector<std::string>> lookupHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one answer per address, not one per socket type
  if (!platform::startSockets()) return makeError("lookup " + host + ": the socket library cannot be started");
  addrinfo* raw = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &raw);
  // Taken over at once; unique_ptr does not call the deleter on a null list, so a failed lookup
  // frees nothing.
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  if (rc != 0) return makeError("lookup " + host + ": " + ::gai_strerror(rc));
  std::vector<std::string> addresses;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = nullptr;
    if (entry->ai_family == AF_INET) {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the family says which sockaddr it is
      bytes = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    } else if (entry->ai_family == AF_INET6) {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the family says which sockaddr it is
      bytes = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    } else {
      // Other families are skipped, and an entry that inet_ntop cannot format is dropped alone.
      continue;
    }
    if (::inet_ntop(entry->ai_family, bytes, text, sizeof text) != nullptr) addresses.emplace_back(text);
  }
  return addresses;
}

}  // namespace kv::sysnet
