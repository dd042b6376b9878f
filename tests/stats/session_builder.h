// Session records for history tests, started at a given RFC 3339 time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "stats/session.h"
#include "stats/time_zone.h"

namespace qb::test {

inline Session session_at(const std::string& started, std::uint64_t listened_secs,
                          std::map<std::string, std::uint32_t> counts = {},
                          std::vector<std::uint32_t> slip_offsets = {}) {
  Session session;
  session.id = started;
  session.name = "session " + started;
  session.started = at(started);
  session.listened_secs = listened_secs;
  session.counts = std::move(counts);
  session.slip_offsets = std::move(slip_offsets);
  return session;
}

// One with slips of "damn" at `slip_offsets` and the stretches in which its
// input was lost.
inline Session deaf_session_at(const std::string& started, std::uint64_t listened_secs,
                               std::vector<std::uint32_t> slip_offsets,
                               std::vector<DeafSpan> deaf_spans) {
  std::map<std::string, std::uint32_t> counts;
  if (!slip_offsets.empty()) counts["damn"] = static_cast<std::uint32_t>(slip_offsets.size());
  Session session = session_at(started, listened_secs, std::move(counts), std::move(slip_offsets));
  session.deaf_spans = std::move(deaf_spans);
  return session;
}

// Six 9 s drop-outs one second apart, from 3 s in: 11 s heard in 65 s.
inline std::vector<DeafSpan> six_drop_outs() {
  return {{3, 12}, {13, 22}, {23, 32}, {33, 42}, {43, 52}, {53, 62}};
}

}  // namespace qb::test
