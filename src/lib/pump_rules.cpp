/*
 * Timing rules for the pump. Offsets are whole seconds from the session start, capped at the
 * uint32_t maximum. DeafSpans turns the lost/back news into closed spans plus at most one open
 * span, then clips them to a session's bounds for listened time and the stored span list.
 * BeepCooldown spaces beeps by a minimum gap.
 */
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
  // A second loss while already deaf keeps the earlier start.
  if (since_) return;
  // A new span never starts before the end of the previous one, so closed spans do not overlap.
  if (!closed_.empty()) at = std::max(at, closed_.back().second);
  since_ = at;
}

void DeafSpans::back(Instant at) {
  if (!since_) return;
  // A return at or before the loss closes no span, but still ends the deaf state.
  if (at > *since_) closed_.emplace_back(*since_, at);
  since_.reset();
}

template <typename Each>
void DeafSpans::for_each_span(Instant start, Instant end, Each each) const {
  // Clips a span to [start, end] and skips it when nothing remains.
  auto cut = [&](Instant from, Instant to) {
    from = std::max(from, start);
    to = std::min(to, end);
    if (from < to) each(from, to);
  };
  for (const auto& [from, to] : closed_) cut(from, to);
  // An open span counts as deaf up to `end`.
  if (since_) cut(*since_, end);
}

std::uint64_t DeafSpans::listened_secs(Instant start, Instant end) const {
  if (end <= start) return 0;
  Instant::duration deaf{};
  for_each_span(start, end, [&](Instant from, Instant to) { deaf += to - from; });
  Instant::duration heard = end - start;
  // For example, a 10 s session with deaf spans of 2 s and 3 s leaves 5 s heard; deafness covering
  // the whole session gives 0.
  if (deaf >= heard) return 0;
  return whole_seconds_between(start, start + (heard - deaf));
}

std::vector<DeafSpan> DeafSpans::record_spans(Instant start, Instant end) const {
  std::vector<DeafSpan> spans;
  for_each_span(start, end, [&](Instant from, Instant to) {
    DeafSpan span{slip_offset_secs(start, from), slip_offset_secs(start, to)};
    // Spans that shrink to nothing once both ends become whole-second offsets are dropped.
    if (span.from >= span.to) return;
    // Touching or overlapping offsets merge: (3, 5) followed by (5, 7) becomes (3, 7).
    if (!spans.empty() && span.from <= spans.back().to) {
      spans.back().to = std::max(spans.back().to, span.to);
    } else {
      spans.push_back(span);
    }
  });
  return spans;
}

bool BeepCooldown::beep_due(Instant now, std::uint64_t cooldown_ms) {
  // The first slip of a session always beeps.
  if (last_beep_) {
    const auto since = now - *last_beep_;
    if (since < std::chrono::milliseconds(cooldown_ms)) {
      return false;
    }
  }
  // Only a beep that fires moves the mark. With a 1000 ms cooldown, beeps due at 0 and 600 ms give
  // one beep, and the next can fire at 1000 ms.
  last_beep_ = now;
  return true;
}

}  // namespace qb
