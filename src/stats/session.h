// The session records: one Session per finished listening session (also the
// live record of a running one), kept in the Store and in stats.json.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "stats/local_date_time.h"

namespace qb {

// A stretch of a session without a microphone (lost until back), in whole
// seconds from the session's start on the clock of its slip offsets.
struct DeafSpan {
  std::uint32_t from = 0;
  std::uint32_t to = 0;  // above `from`

  bool operator==(const DeafSpan&) const = default;
};

struct Session {
  std::string id;  // local start time as "%Y%m%d-%H%M%S"; not unique
  std::string name;
  LocalDateTime started;
  std::optional<LocalDateTime> ended;           // none while the session runs
  std::uint64_t listened_secs = 0;              // monotonic, start to end, less deaf time
  std::map<std::string, std::uint32_t> counts;  // phrase as listed, never censored
  std::vector<std::uint32_t> slip_offsets;      // seconds from the start, as counted
  // In order, none overlapping; empty for a session that never lost its
  // input, and in every record written before they were kept. Their seconds
  // are not in listened_secs.
  std::vector<DeafSpan> deaf_spans;

  bool operator==(const Session&) const = default;
};

struct Store {
  // As read; 1 for a file without one, 0 when no file could be read.
  std::uint32_t version = 0;
  std::vector<Session> sessions;  // in the order they were added
  // stats.json was there at start-up but could not be read; the first save
  // keeps it under another name before replacing it.
  bool keep_unread_file = false;

  bool operator==(const Store&) const = default;
};

// Adds without wrapping: damaged counts stay at the largest value.
std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b);
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b);

// The sum of the counts.
std::uint32_t session_total(const Session& session);

}  // namespace qb
