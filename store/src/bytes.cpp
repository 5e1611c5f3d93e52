/*
 * Turns a byte count into a short size text in binary units: 1536 gives "1.5 KB", 3221225472 gives
 * "3.00 GB", and anything under 1024, negatives included, stays in whole bytes.
 */
#include "store/bytes.h"

#include <fmt/format.h>

namespace kv {

std::string formatBytes(std::int64_t count) {
  constexpr double kKiB = 1024.0;
  constexpr double kMiB = kKiB * 1024.0;
  constexpr double kGiB = kMiB * 1024.0;
  auto value = static_cast<double>(count);
  if (value >= kGiB) return fmt::format("{:.2f} GB", value / kGiB);
  if (value >= kMiB) return fmt::format("{:.1f} MB", value / kMiB);
  if (value >= kKiB) return fmt::format("{:.1f} KB", value / kKiB);
  return fmt::format("{} B", count);
}

}  // namespace kv
