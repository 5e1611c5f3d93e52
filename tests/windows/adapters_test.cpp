#include "platform/adapters.h"

#include <gtest/gtest.h>

// Sockets before the IP Helper declarations that use them.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <regex>
#include <string>

namespace kv::platform {
namespace {

bool hasAddress(const AdapterInfo& adapter, const std::string& address) {
  return std::find(adapter.IPs.begin(), adapter.IPs.end(), address) != adapter.IPs.end();
}

// Empty text counts as trimmed; otherwise neither end may be whitespace. The cast to unsigned char
// keeps isspace defined for bytes above 127 in UTF-8 names.
bool isTrimmed(const std::string& text) {
  return text.empty() || (!std::isspace(static_cast<unsigned char>(text.front())) &&
                          !std::isspace(static_cast<unsigned char>(text.back())));
}

TEST(WindowsAdapters, ListsTheLoopbackWithAddressesInTheRouteTableForm) {
  auto adapters = enumAdapters();
  ASSERT_FALSE(adapters.empty());

  // Windows calls it "Loopback Pseudo-Interface 1" and Wine "lo"; both carry 127.0.0.1.
  auto loopback = std::find_if(adapters.begin(), adapters.end(),
                               [](const AdapterInfo& a) { return hasAddress(a, "127.0.0.1"); });
  // The adapter is found by address rather than by name because the loopback's name differs
  // between systems.
  ASSERT_NE(loopback, adapters.end());
  EXPECT_EQ(loopback->IfType, kIfTypeLoopback);
  EXPECT_TRUE(loopback->Up);
  EXPECT_NE(loopback->Index, 0u);

  const std::regex v4(R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})");
  // The IPv6 form accepted is eight groups of exactly four lowercase hex digits, so "::"
  // shortening and dropped leading zeros both fail the match.
  const std::regex v6(R"([0-9a-f]{4}(:[0-9a-f]{4}){7})");
  for (const auto& adapter : adapters) {
    EXPECT_FALSE(adapter.Name.empty());
    EXPECT_TRUE(isTrimmed(adapter.Name)) << "[" << adapter.Name << "]";
    EXPECT_TRUE(isTrimmed(adapter.Desc)) << "[" << adapter.Desc << "]";
    for (const auto& ip : adapter.IPs) {
      EXPECT_TRUE(std::regex_match(ip, v4) || std::regex_match(ip, v6)) << adapter.Name << ": " << ip;
    }
  }
}

// Deleter that lets a unique_ptr free the table with FreeMibTable, even when an ASSERT leaves the
// test early.
struct UnicastTableFree {
  void operator()(MIB_UNICASTIPADDRESS_TABLE* table) const { FreeMibTable(table); }
};

// The index must be the IPv4 interface index, the one routes name: every IPv4 address the
// system's own address table gives for an interface shows on the adapter with that index.
TEST(WindowsAdapters, IndexIsTheInterfaceOfEachIPv4Address) {
  MIB_UNICASTIPADDRESS_TABLE* raw = nullptr;
  ASSERT_EQ(GetUnicastIpAddressTable(AF_INET, &raw), static_cast<DWORD>(NO_ERROR));
  std::unique_ptr<MIB_UNICASTIPADDRESS_TABLE, UnicastTableFree> table(raw);
  auto adapters = enumAdapters();
  // Each IPv4 row is turned into text with ipv4Text and looked up on the adapter whose Index
  // equals the row's InterfaceIndex. A missing adapter or a missing address fails with the address
  // in the message.
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const auto& row = table->Table[i];
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &row.Address.Ipv4.sin_addr, bytes.size());
    std::string address = ipv4Text(bytes);
    auto owner = std::find_if(adapters.begin(), adapters.end(),
                              [&](const AdapterInfo& a) { return a.Index == row.InterfaceIndex; });
    ASSERT_NE(owner, adapters.end()) << address << " on interface " << row.InterfaceIndex;
    EXPECT_TRUE(hasAddress(*owner, address)) << address << " missing on " << owner->Name;
  }
}

}  // namespace
}  // namespace kv::platform
