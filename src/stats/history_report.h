// The history report: a range's records summed by day (by hour for today),
// the top words, the newest sessions, the cleanest hour and the best streak.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "matcher/censor_style.h"
#include "stats/history_range.h"
#include "stats/session.h"
#include "stats/top_entry.h"

namespace qb {

struct HistoryDay {
  std::string date;     // "2025-03-14", or "3 PM" for an hour of today
  std::string initial;  // "F", or "3p"
  std::uint32_t slips = 0;
  std::uint64_t listened_mins = 0;
  bool is_today = false;

  bool operator==(const HistoryDay&) const = default;
};

struct RecentSession {
  std::string id;
  std::string name;
  std::uint32_t slips = 0;
  std::string when;
  std::string duration;

  bool operator==(const RecentSession&) const = default;
};

struct HistoryReport {
  HistoryRange range = HistoryRange::kToday;
  std::uint32_t total_slips = 0;
  std::vector<HistoryDay> days;
  std::vector<TopEntry> top_words;
  std::vector<RecentSession> recent;
  std::optional<std::string> cleanest_hour;
  std::optional<std::string> best_streak;
  std::uint64_t listened_mins = 0;
  std::uint64_t sessions_count = 0;
};

// `now` fixes today and the current hour; the command passes the clock.
HistoryReport build_history_report(std::span<const Session> sessions, HistoryRange range,
                                   CensorStyle style, const LocalDateTime& now);

// Compact JSON, keys in the order of the record.
std::string history_report_json(const HistoryReport& report);

}  // namespace qb
