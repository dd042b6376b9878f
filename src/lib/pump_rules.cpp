#include "lib/pump_rules.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace qb {

std::uint32_t slip_offset_secs(Instant start, Instant now) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(
      whole_seconds_between(start, now), std::numeric_limits<std::uint32_t>::max()));
}

void DeafSpans::lost(Instant at) {
  if (!since_) since_ = at;
}

void DeafSpans::back(Instant at) {
  if (!since_) return;
  if (at > *since_) total_ += at - *since_;
  since_.reset();
}

std::uint64_t DeafSpans::listened_secs(Instant start, Instant end) const {
  if (end <= start) return 0;
  Instant::duration deaf = total_;
  if (since_ && end > *since_) deaf += end - std::max(*since_, start);
  Instant::duration heard = end - start;
  if (deaf >= heard) return 0;
  return whole_seconds_between(start, start + (heard - deaf));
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
