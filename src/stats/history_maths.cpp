#include "stats/history_maths.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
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

// The session's listened seconds laid out on its own timeline (seconds from
// its start): from the start on, around its deaf spans, until all of
// listened_secs is placed. Calls heard(from, secs) for each stretch, in order.
// Records without deaf spans (all older ones) are heard from the start on.
template <typename Heard>
void for_each_heard_stretch(const Session& session, Heard heard) {
  std::uint64_t at = 0;
  std::uint64_t remaining = session.listened_secs;
  for (const DeafSpan& span : session.deaf_spans) {
    if (remaining == 0) return;
    if (span.to <= at) continue;
    if (span.from > at) {
      std::uint64_t secs = std::min<std::uint64_t>(span.from - at, remaining);
      heard(at, secs);
      remaining -= secs;
      if (remaining == 0) return;
    }
    at = span.to;
  }
  if (remaining > 0) heard(at, remaining);
}

// Books `secs` heard from `instant` on, hour by hour in local time.
class HourWalk {
 public:
  explicit HourWalk(HourBuckets& buckets) : buckets_(buckets) {}

  void book(std::int64_t instant, std::int32_t offset, std::uint64_t remaining) {
    while (remaining > 0) {
      if (walked_ >= kExactWalkSecs && remaining >= kSecsPerDay) {
        std::uint64_t days = remaining / kSecsPerDay;
        for (auto& secs : buckets_.secs) secs = add_saturating(secs, days * kSecsPerHour);
        instant = advance(instant, days * kSecsPerDay);
        offset = local_offset_at(instant).value_or(offset);
        remaining -= days * kSecsPerDay;
        continue;
      }
      auto second = static_cast<std::uint64_t>(local_second_of_day(instant, offset));
      std::uint64_t step = std::min(kSecsPerHour - second % kSecsPerHour, remaining);
      auto& hour_secs = buckets_.secs[second / kSecsPerHour];
      hour_secs = add_saturating(hour_secs, step);
      instant = advance(instant, step);
      offset = local_offset_at(instant).value_or(offset);
      remaining -= step;
      walked_ += step;
    }
  }

 private:
  HourBuckets& buckets_;
  std::uint64_t walked_ = 0;
};

void book_listened_secs(HourBuckets& buckets, const Session& session) {
  HourWalk walk(buckets);
  for_each_heard_stretch(session, [&](std::uint64_t from, std::uint64_t secs) {
    if (from == 0) {
      walk.book(session.started.utc_secs, session.started.offset_secs, secs);
      return;
    }
    std::int64_t instant = advance(session.started.utc_secs, from);
    walk.book(instant, local_offset_at(instant).value_or(session.started.offset_secs), secs);
  });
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
  struct Stretch {
    std::uint64_t from;
    std::uint64_t secs;
  };
  std::array<Stretch, 1> whole{{{0, session.listened_secs}}};
  std::vector<Stretch> around_deaf_spans;
  std::span<const Stretch> stretches = whole;
  if (!session.deaf_spans.empty()) {
    around_deaf_spans.reserve(session.deaf_spans.size() + 1);
    for_each_heard_stretch(session, [&](std::uint64_t from, std::uint64_t secs) {
      around_deaf_spans.push_back({from, secs});
    });
    stretches = around_deaf_spans;
  }
  // Each slip's place on the listened time: a slip in a deaf span or past the
  // last listened second stands where the listening before it ended.
  std::uint64_t longest = 0;
  std::uint64_t previous = 0;
  std::uint64_t heard = 0;  // in the stretches before stretches[next]
  std::size_t next = 0;
  for (std::uint32_t offset : offsets) {
    while (next < stretches.size() && offset >= stretches[next].from &&
           offset - stretches[next].from >= stretches[next].secs) {
      heard += stretches[next].secs;
      ++next;
    }
    std::uint64_t place = heard;
    if (next < stretches.size() && offset > stretches[next].from) {
      place += offset - stretches[next].from;
    }
    longest = std::max(longest, place - previous);
    previous = place;
  }
  return std::max(longest, session.listened_secs - previous);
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
