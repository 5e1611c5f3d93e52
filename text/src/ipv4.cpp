/*
 * Splits the text at dots into exactly four fields and reads each as an octet under the caller's
 * policy, which decides whether a sign or leading zeros are accepted.
 */
#include "text/ipv4.h"

#include <cstddef>

namespace kv::text {
namespace {

constexpr unsigned kMaxOctet = 255;
constexpr std::size_t kOctets = 4;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint8_t> parseOctet(std::string_view field, IPv4Policy policy) {
  bool negative = false;
  if (policy.signs && !field.empty() && (field.front() == '+' || field.front() == '-')) {
    negative = field.front() == '-';
    field.remove_prefix(1);
  }
  if (field.empty()) return std::nullopt;
  // "0" alone passes; "00" and "01" do not.
  if (!policy.leadingZeros && field.size() > 1 && field.front() == '0') return std::nullopt;
  unsigned value = 0;
  for (char c : field) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > kMaxOctet) return std::nullopt;  // also keeps a long run of digits from overflowing
  }
  // With a minus sign, only a value of zero, as in "-0" or "-00", is accepted.
  if (negative && value != 0) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> parseIPv4(std::string_view text, IPv4Policy policy) {
  std::array<std::uint8_t, kOctets> octets{};
  for (std::size_t index = 0; index < kOctets; ++index) {
    const auto dot = text.find('.');
    const bool last = index + 1 == kOctets;
    // Only the fourth field may lack a following dot: "1.2.3.4." fails at the fourth field and
    // "1.2.3" at the third.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto octet = parseOctet(text.substr(0, dot), policy);
    if (!octet) return std::nullopt;
    octets[index] = *octet;
    text.remove_prefix(last ? text.size() : dot + 1);
  }
  return octets;
}

}  // namespace kv::text
