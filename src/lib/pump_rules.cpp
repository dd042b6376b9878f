#include "lib/pump_rules.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace qb {

std::uint32_t slip_offset_secs(Instant start, Instant now) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(
      whole_seconds_between(start, now), std::numeric_limits<std::uint32_t>::max()));
}

bool BeepCooldown::beep_due(Instant now, std::uint64_t cooldown_ms) {
  if (last_beep_) {
    const auto since = now - *last_beep_;
    if (since < std::chrono::milliseconds(cooldown_ms)) {
      return false;
    }
  }
  last_beep_ = now;
  return true;
}

}  // namespace qb
