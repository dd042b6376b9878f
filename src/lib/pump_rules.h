// The event pump's decisions: how often a slip message counts, when a slip
// may beep, and which finished sessions are kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/monotonic_clock.h"
#include "stats/session.h"

namespace qb {

// A slip message reporting n new occurrences counts max(n, 1) times.
inline std::uint64_t slip_repeats(std::uint64_t new_occurrences) {
  return new_occurrences == 0 ? 1 : new_occurrences;
}

// Whole seconds since the session's start, as stored in slip offsets.
std::uint32_t slip_offset_secs(Instant start, Instant now);

// Counts one slip message into a session's counts (phrase -> count) and
// offsets: max(n, 1) times the phrase, each with the same offset.
template <typename Counts, typename Offsets>
void count_slip(Counts& counts, Offsets& slip_offsets, std::string_view phrase,
                std::uint64_t new_occurrences, std::uint32_t offset_secs) {
  auto it = counts.try_emplace(typename Counts::key_type(phrase), 0).first;
  for (std::uint64_t k = slip_repeats(new_occurrences); k > 0; --k) {
    ++it->second;
    slip_offsets.push_back(offset_secs);
  }
}

// A finished session is kept when it had a slip or lasted 30 whole seconds.
inline bool keep_session_record(std::uint32_t total, std::uint64_t listened_secs) {
  return total > 0 || listened_secs > 29;
}

// The spans in which the capture heard nothing (its input was lost): they do
// not count as listening, and the record keeps where they were.
class DeafSpans {
 public:
  // A loss never reaches back before the last return.
  void lost(Instant at);
  void back(Instant at);
  // Whole seconds from `start` to `end` without the deaf spans; a span still
  // open at `end` ends there.
  std::uint64_t listened_secs(Instant start, Instant end) const;
  // The spans between `start` and `end` as the record keeps them: in whole
  // seconds from `start`, rounded down as slip offsets are (so a slip heard
  // before a loss is never after its span's start); spans that round to
  // nothing are left out and touching ones joined.
  std::vector<DeafSpan> record_spans(Instant start, Instant end) const;

 private:
  // The spans cut to [start, end], in order.
  template <typename Each>
  void for_each_span(Instant start, Instant end, Each each) const;

  std::vector<std::pair<Instant, Instant>> closed_;
  std::optional<Instant> since_;
};

// The time of the last beep. A slip within the cool-down of it stays silent
// and does not move it.
class BeepCooldown {
 public:
  // True when this slip may beep; the last beep is then `now`.
  bool beep_due(Instant now, std::uint64_t cooldown_ms);

 private:
  std::optional<Instant> last_beep_;
};

}  // namespace qb
