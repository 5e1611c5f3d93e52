// Sockets before <windows.h>-dependent IP Helper declarations.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/adapters.h"
#include "text/trim.h"
#include "wide_text.h"

namespace kv::platform {
namespace {

// Starting size of the answer buffer. A larger need is reported back by the system and tried once
// more.
constexpr ULONG kFirstBufferBytes = 32 * 1024;
constexpr ULONG kNoFlags = 0;

// Null gives an empty name. Anything else is converted to UTF-8 and trimmed of ASCII white space.
std::string wideText(const wchar_t* text) {
  if (text == nullptr) return {};
  return std::string(text::trimAsciiSpace(win::toUtf8(text)));
}

std::string sockaddrIP(const SOCKET_ADDRESS& address) {
  const sockaddr* socketAddress = address.lpSockaddr;
  if (socketAddress == nullptr) return {};
  // The length check keeps the copy inside the record the system gave. Other families or short
  // records give an empty string, which the caller skips.
  if (socketAddress->sa_family == AF_INET && address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in))) {
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(socketAddress)->sin_addr, bytes.size());
    return ipv4Text(bytes);
  }
  if (socketAddress->sa_family == AF_INET6 && address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in6))) {
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(socketAddress)->sin6_addr, bytes.size());
    return ipv6Text(bytes);
  }
  return {};
}

// The answer is a chain of records inside one buffer, aligned for the largest member.
using AdapterBuffer = std::vector<std::uint64_t>;

bool queryAdapters(AdapterBuffer& buffer) {
  ULONG bytes = kFirstBufferBytes;
  // Sized in 8-byte words, so 32768 bytes are 4096 words and the records start aligned.
  buffer.assign(bytes / sizeof(std::uint64_t), 0);
  auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  ULONG status = GetAdaptersAddresses(AF_UNSPEC, kNoFlags, nullptr, first, &bytes);
  if (status == ERROR_BUFFER_OVERFLOW) {
    // One more try with the size the system asked for; adapters coming and going in
    // between make that fail too, and the caller sees none.
    buffer.assign(bytes / sizeof(std::uint64_t) + 1, 0);
    // The assign above may have moved the storage, so the record pointer is taken again. The extra
    // word covers a byte count that is not a multiple of eight.
    first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    status = GetAdaptersAddresses(AF_UNSPEC, kNoFlags, nullptr, first, &bytes);
  }
  return status == ERROR_SUCCESS;
}

}  // namespace

std::vector<AdapterInfo> enumAdapters() {
  AdapterBuffer buffer;
  // A failed query, including a second overflow, gives an empty list rather than an error.
  if (!queryAdapters(buffer)) return {};
  std::vector<AdapterInfo> adapters;
  // Records link through Next inside buffer and live only as long as it does, so every field
  // needed is copied into AdapterInfo.
  for (const auto* entry = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); entry != nullptr;
       entry = entry->Next) {
    AdapterInfo adapter;
    adapter.Index = entry->IfIndex;
    adapter.Name = wideText(entry->FriendlyName);
    adapter.Desc = wideText(entry->Description);
    adapter.IfType = entry->IfType;
    // Any state but up, such as down or testing, counts as not up.
    adapter.Up = entry->OperStatus == IfOperStatusUp;
    for (const auto* unicast = entry->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
      std::string text = sockaddrIP(unicast->Address);
      // Addresses of families other than IPv4 and IPv6 come back empty and are dropped.
      if (!text.empty()) adapter.IPs.push_back(std::move(text));
    }
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

}  // namespace kv::platform
