#include "stats/history_maths.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace qb {
namespace {

constexpr std::uint64_t kSecsPerHour = 3600;
constexpr std::uint64_t kSecsPerDay = 86400;
// No listening session runs for a month on end. Past that the record is
// damaged or hostile (listened_secs may be anything up to 2^64 - 1), and its
// remaining whole days are booked at once: each day gives every hour 3600
// seconds, as the walk would where the offset does not change.
constexpr std::uint64_t kExactWalkSecs = 31 * kSecsPerDay;

std::int64_t advance(std::int64_t instant, std::uint64_t secs) {
  constexpr auto kLast = std::numeric_limits<std::int64_t>::max();
  if (secs > static_cast<std::uint64_t>(kLast) ||
      instant > kLast - static_cast<std::int64_t>(secs)) {
    return kLast;
  }
  return instant + static_cast<std::int64_t>(secs);
}

void book_listened_secs(HourBuckets& buckets, const Session& session) {
  std::int64_t instant = session.started.utc_secs;
  std::int32_t offset = session.started.offset_secs;
  std::uint64_t remaining = session.listened_secs;
  std::uint64_t walked = 0;
  bool booked_whole_days = false;
  while (remaining > 0) {
    if (!booked_whole_days && walked >= kExactWalkSecs && remaining >= kSecsPerDay) {
      std::uint64_t days = remaining / kSecsPerDay;
      for (auto& secs : buckets.secs) secs = add_saturating(secs, days * kSecsPerHour);
      instant = advance(instant, days * kSecsPerDay);
      offset = local_offset_at(instant).value_or(offset);
      remaining -= days * kSecsPerDay;
      booked_whole_days = true;
      continue;
    }
    auto second = static_cast<std::uint64_t>(local_second_of_day(instant, offset));
    std::uint64_t step = std::min(kSecsPerHour - second % kSecsPerHour, remaining);
    auto& hour_secs = buckets.secs[second / kSecsPerHour];
    hour_secs = add_saturating(hour_secs, step);
    instant = advance(instant, step);
    offset = local_offset_at(instant).value_or(offset);
    remaining -= step;
    walked += step;
  }
}

void book_slips(HourBuckets& buckets, const Session& session) {
  for (std::uint32_t slip_offset : session.slip_offsets) {
    std::int64_t instant = advance(session.started.utc_secs, slip_offset);
    std::int32_t offset = local_offset_at(instant).value_or(session.started.offset_secs);
    auto& hour_slips = buckets.slips[local_second_of_day(instant, offset) / kSecsPerHour];
    hour_slips = add_saturating(hour_slips, 1u);
  }
}

}  // namespace

void add_to_hour_buckets(HourBuckets& buckets, const Session& session) {
  book_listened_secs(buckets, session);
  book_slips(buckets, session);
}

HourBuckets hour_buckets(std::span<const Session> sessions) {
  HourBuckets buckets;
  for (const Session& session : sessions) add_to_hour_buckets(buckets, session);
  return buckets;
}

std::uint64_t longest_clean_stretch(const Session& session) {
  if (session.slip_offsets.empty()) return session.listened_secs;
  std::vector<std::uint32_t> offsets = session.slip_offsets;
  std::sort(offsets.begin(), offsets.end());
  std::uint64_t longest = offsets.front();
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    longest = std::max<std::uint64_t>(longest, offsets[i] - offsets[i - 1]);
  }
  std::uint64_t last = offsets.back();
  std::uint64_t after_last = session.listened_secs > last ? session.listened_secs - last : 0;
  return std::max(longest, after_last);
}

std::uint64_t slips_on_day(std::span<const Session> sessions, LocalDate day) {
  std::uint64_t slips = 0;
  for (const Session& session : sessions) {
    if (local_date(session.started) == day) slips += session_total(session);
  }
  return slips;
}

std::int64_t vs_yesterday(const Store& store, const LocalDateTime& now) {
  LocalDate today = local_date(now);
  LocalDate yesterday{today.days - 1};
  return static_cast<std::int64_t>(slips_on_day(store.sessions, today)) -
         static_cast<std::int64_t>(slips_on_day(store.sessions, yesterday));
}

}  // namespace qb
