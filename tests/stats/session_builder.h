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

}  // namespace qb::test
