/*
 * Turns IPv4 and IPv6 text into one 16-byte form, holding IPv4 as an IPv4-mapped IPv6 address, and
 * decides whether a text names a public IPv4 address. isPublicIPv4 trims and parses the text, asks
 * asIPv4 for four octets, then tests them against a short table of non-public ranges. IPv6 parsing
 * writes groups from left to right, remembers where "::" stood, and moves the bytes after it to
 * the end once the count is known.
 */
#include "coreconfig/ip_address.h"

#include <algorithm>
#include <iterator>
#include <cstddef>

#include "text/ipv4.h"
#include "text/trim.h"

namespace kv::coreconfig {
namespace {

constexpr std::size_t kIPv6Bytes = 16;
constexpr std::size_t kIPv4Bytes = 4;
// An IPv4 address inside IPv6: ten zero bytes, then 0xff 0xff, then the four octets.
constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
constexpr std::size_t kMaxHexDigits = 4;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leading zeros are refused: some readers take them as octal, so "010" is ambiguous.
std::optional<std::array<std::uint8_t, kIPv4Bytes>> parseIPv4Octets(std::string_view dotted) {
  return text::parseIPv4(dotted, text::kCanonicalIPv4);
}

// Example "1::2": the groups fill bytes 0-1 and 2-3, ellipsis is 2 and filled is 4, so the final
// step moves bytes 2-3 to 14-15 and zeroes bytes 2-13.
std::optional<std::array<std::uint8_t, kIPv6Bytes>> parseIPv6Bytes(std::string_view text) {
  std::array<std::uint8_t, kIPv6Bytes> bytes{};
  std::optional<std::size_t> ellipsis;  // byte index where "::" stands
  std::size_t filled = 0;

  if (text.starts_with("::")) {
    ellipsis = 0;
    text.remove_prefix(2);
    if (text.empty()) return bytes;
  }
  while (filled < kIPv6Bytes) {
    std::size_t length = 0;
    unsigned value = 0;
    // The loop may read a fifth digit, so a five-digit group is seen and refused rather than split
    // into two groups.
    while (length < text.size() && length <= kMaxHexDigits && hexValue(text[length]) >= 0) {
      value = (value << 4U) | static_cast<unsigned>(hexValue(text[length]));
      ++length;
    }
    if (length == 0 || length > kMaxHexDigits) return std::nullopt;

    if (length < text.size() && text[length] == '.') {
      // A dotted IPv4 tail fills the last four bytes and ends the address.
      if ((!ellipsis && filled != kMappedPrefix.size()) || filled + kIPv4Bytes > kIPv6Bytes) {
        return std::nullopt;
      }
      const auto octets = parseIPv4Octets(text);
      if (!octets) return std::nullopt;
      const auto tail = bytes.begin() + static_cast<std::ptrdiff_t>(filled);
      std::copy(octets->begin(), octets->end(), tail);
      filled += kIPv4Bytes;
      text = {};
      break;
    }

    bytes[filled] = static_cast<std::uint8_t>(value >> 8U);
    bytes[filled + 1] = static_cast<std::uint8_t>(value & 0xFFU);
    filled += 2;
    text.remove_prefix(length);
    if (text.empty()) break;
    // A group is followed by the end of the text or by one colon with more text after it, so a
    // trailing single colon is refused. A second colon right after it marks the one allowed "::".
    if (text.front() != ':' || text.size() == 1) return std::nullopt;
    text.remove_prefix(1);
    if (text.front() == ':') {
      if (ellipsis) return std::nullopt;
      ellipsis = filled;
      text.remove_prefix(1);
      if (text.empty()) break;
    }
  }
  if (!text.empty()) return std::nullopt;

  if (!ellipsis) {
    if (filled != kIPv6Bytes) return std::nullopt;
    return bytes;
  }
  if (filled == kIPv6Bytes) return std::nullopt;  // "::" must stand for at least one group
  const std::size_t zeros = kIPv6Bytes - filled;
  const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(*ellipsis);
  const auto last = bytes.begin() + static_cast<std::ptrdiff_t>(filled);
  std::copy_backward(first, last, bytes.end());
  std::fill(first, first + static_cast<std::ptrdiff_t>(zeros), std::uint8_t{0});
  return bytes;
}

// Ranges by first and second octet; no other range counts as non-public, so documentation
// and benchmarking ranges such as 192.0.2.0/24 are public here.
struct OctetRange {
  unsigned firstLow;
  unsigned firstHigh;
  unsigned secondLow;
  unsigned secondHigh;
};

constexpr OctetRange kNonPublicRanges[] = {
    {0, 0, 0, 255},        // current network, 0.0.0.0/8
    {10, 10, 0, 255},      // private, 10.0.0.0/8
    {127, 127, 0, 255},    // loopback, 127.0.0.0/8
    {224, 255, 0, 255},    // multicast and reserved, 224.0.0.0 and above
    {172, 172, 16, 31},    // private, 172.16.0.0/12
    {192, 192, 168, 168},  // private, 192.168.0.0/16
    {169, 169, 254, 254},  // link-local, 169.254.0.0/16
    {100, 100, 64, 127},   // shared address space (carrier-grade NAT), 100.64.0.0/10
};

bool isNonPublicIPv4(const std::array<std::uint8_t, kIPv4Bytes>& octets) {
  return std::any_of(std::begin(kNonPublicRanges), std::end(kNonPublicRanges),
                     [&](const OctetRange& range) {
                       return octets[0] >= range.firstLow && octets[0] <= range.firstHigh &&
                              octets[1] >= range.secondLow && octets[1] <= range.secondHigh;
                     });
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> IpAddress::asIPv4() const {
  const bool mapped = std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes.begin());
  if (!isV4Text && !mapped) return std::nullopt;
  std::array<std::uint8_t, kIPv4Bytes> octets{};
  std::copy(bytes.begin() + kMappedPrefix.size(), bytes.end(), octets.begin());
  return octets;
}

std::optional<IpAddress> parseIpAddress(std::string_view text) {
  IpAddress address;
  // Text without a colon can only be IPv4. It is stored in the mapped form, so asIPv4 reads both
  // kinds from the same last four bytes.
  if (text.find(':') == std::string_view::npos) {
    const auto octets = parseIPv4Octets(text);
    if (!octets) return std::nullopt;
    std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), address.bytes.begin());
    std::copy(octets->begin(), octets->end(), address.bytes.begin() + kMappedPrefix.size());
    address.isV4Text = true;
    return address;
  }
  const auto bytes = parseIPv6Bytes(text);
  if (!bytes) return std::nullopt;
  address.bytes = *bytes;
  return address;
}

bool isPublicIPv4(std::string_view candidate) {
  // Surrounding white space, as trimUnicodeSpace defines it, is removed before parsing, and any
  // parse failure gives false.
  const auto address = parseIpAddress(text::trimUnicodeSpace(candidate));
  if (!address) return false;
  const auto octets = address->asIPv4();
  return octets && !isNonPublicIPv4(*octets);
}

}  // namespace kv::coreconfig
