/*
 * Formats values for the self-test report lines. formatDuration picks a unit by magnitude and
 * relies on fixedUnits for the decimals. quoteText walks the text byte by byte and uses utf8Length
 * to decide whether a high byte starts a character it can copy or is a byte it must escape. The
 * other helpers trim, cut or join text for one report line each.
 */
#include "selftest/report_text.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "text/trim.h"

namespace kv::selftest {
namespace {

using std::chrono::nanoseconds;

// Unit sizes counted in nanoseconds, the tick of std::chrono::nanoseconds.
constexpr std::int64_t kMicrosecond = 1'000;
constexpr std::int64_t kMillisecond = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;

// `value` in units of `unit` nanoseconds with up to `digits` decimals, trailing zeros dropped.
std::string fixedUnits(std::uint64_t value, std::uint64_t unit, int digits) {
  std::string text = std::to_string(value / unit);
  std::uint64_t fraction = value % unit;
  if (fraction == 0) return text;
  // Zero-padded to the unit's full width so leading zeros survive: 1'005'000 ns in milliseconds
  // leaves fraction 5000, shown as "005000" and then "1.005" after trimming.
  std::string decimals = fmt::format("{:0{}}", fraction, digits);
  while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
  return text + "." + decimals;
}

// Length of the valid UTF-8 sequence at `at`, or 0 when the byte there does not start one.
std::size_t utf8Length(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  std::size_t length = 0;
  std::uint32_t code = 0;
  // Leads C0, C1 and F5 to FF fall through to the 0 return because they can never start a valid
  // sequence; code keeps the lead byte's payload bits.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is not a character.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (byte(at + i) & 0x3Fu);
  }
  // Overlong forms, surrogates and values past the last code point are not characters.
  static constexpr std::array<std::uint32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
  // kSmallest is indexed by length. E0 80 80 decodes to 0, which is under 0x800, so it is refused;
  // ED A0 80 decodes to 0xD800, a surrogate.
  if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

std::string mask(std::string_view id) {
  if (id.size() <= kMaskShortLimit) return "***";
  return std::string(id.substr(0, kMaskKeptBytes)) + "****" + std::string(id.substr(id.size() - kMaskKeptBytes));
}

std::string formatDuration(nanoseconds duration) {
  std::int64_t count = duration.count();
  if (count == 0) return "0s";
  std::string sign = count < 0 ? "-" : "";
  // The magnitude as unsigned, so the most negative value has one too.
  std::uint64_t value = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  if (value < static_cast<std::uint64_t>(kMicrosecond)) return sign + std::to_string(value) + "ns";
  if (value < static_cast<std::uint64_t>(kMillisecond)) return sign + fixedUnits(value, kMicrosecond, 3) + "µs";
  if (value < static_cast<std::uint64_t>(kSecond)) return sign + fixedUnits(value, kMillisecond, 6) + "ms";
  std::string text = sign;
  // Example: 61.5 s is 61'500'000'000 ns, giving hours 0 and minutes 1, so "1m".
  // fixedUnits(1'500'000'000, kSecond, 9) then gives "1.5", for "1m1.5s". Minutes are always
  // written when hours are, which yields "1h0m0s".
  std::uint64_t hours = value / kHour;
  std::uint64_t minutes = value % kHour / kMinute;
  if (hours > 0) text += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) text += std::to_string(minutes) + "m";
  return text + fixedUnits(value % kMinute, kSecond, 9) + "s";
}

std::string quoteText(std::string_view text) {
  std::string quoted = "\"";
  for (std::size_t at = 0; at < text.size();) {
    unsigned char byte = static_cast<unsigned char>(text[at]);
    // A high byte that starts a valid sequence is copied raw, so non-ASCII text stays readable.
    // Each byte of a broken sequence becomes \xNN; a lone 0xFF gives \xff.
    if (byte >= 0x80) {
      std::size_t length = utf8Length(text, at);
      if (length == 0) {
        quoted += fmt::format("\\x{:02x}", byte);
        ++at;
      } else {
        quoted.append(text.substr(at, length));
        at += length;
      }
      continue;
    }
    switch (byte) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\a': quoted += "\\a"; break;
      case '\b': quoted += "\\b"; break;
      case '\f': quoted += "\\f"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      case '\v': quoted += "\\v"; break;
      default:
        // Control bytes without a short escape, and DEL, become two hex digits: 0x01 gives \x01.
        if (byte < 0x20 || byte == 0x7F) {
          quoted += fmt::format("\\x{:02x}", byte);
        } else {
          quoted += static_cast<char>(byte);
        }
    }
    ++at;
  }
  return quoted + "\"";
}

std::string errorText(const std::optional<Error>& error) { return error ? error->message : "<nil>"; }

std::int64_t wholeSeconds(nanoseconds duration) {
  // duration_cast truncates the fraction, so 1.9 s gives 1.
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

std::string coreCheckLine(const std::optional<Error>& error, std::string_view output) {
  std::string trimmed(text::trimAsciiSpace(output));
  if (error) return "内核配置校验: 失败 " + error->message + "\n" + trimmed;
  // On success only the last 400 bytes remain, so 1000 bytes of output lose their first 600.
  if (trimmed.size() > kCoreCheckTailBytes) trimmed.erase(0, trimmed.size() - kCoreCheckTailBytes);
  return "内核配置校验: 通过\n" + trimmed;
}

std::string exitTestText(std::string_view output) {
  std::string trimmed(text::trimAsciiSpace(output));
  std::string joined;
  for (char c : trimmed) {
    if (c == '\n') {
      joined += " | ";
    } else {
      joined += c;
    }
  }
  return joined;
}

std::string defaultRouteLine(std::string_view label, const platform::DefaultRoute& route) {
  return fmt::format("{}: gw={} if={} metric={}", label, route.gateway, route.interfaceAddress, route.metric);
}

}  // namespace kv::selftest
