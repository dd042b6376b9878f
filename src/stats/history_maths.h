// The sums behind the history report and the comparison with yesterday.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "stats/local_date_time.h"
#include "stats/session.h"

namespace qb {

// Slips and listened seconds by local hour of the day; no date is kept.
struct HourBuckets {
  std::array<std::uint32_t, 24> slips{};
  std::array<std::uint64_t, 24> secs{};

  bool operator==(const HourBuckets&) const = default;
};

// Each session's listened time spread hour by hour from its local start,
// around its deaf spans, the offset re-read at every step; each slip on the
// local hour it fell in. The cost per record is bounded by its deaf spans:
// past a month of listened time (no real session) the remaining whole days of
// each stretch are booked at once.
HourBuckets hour_buckets(std::span<const Session> sessions);
// One session's share of hour_buckets.
void add_to_hour_buckets(HourBuckets& buckets, const Session& session);

// The longest stretch of one session's listened time without a slip, in
// seconds: its deaf spans do not count, so it is never above listened_secs.
std::uint64_t longest_clean_stretch(const Session& session);

// The slips of the sessions that started on `day` (local).
std::uint64_t slips_on_day(std::span<const Session> sessions, LocalDate day);

// Slips of the sessions started today minus those started yesterday, by the
// local date of `now`. The caller holds the Store lock.
std::int64_t vs_yesterday(const Store& store, const LocalDateTime& now);

}  // namespace qb
