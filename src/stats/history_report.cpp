/*
 * Builds the history report for one range and writes it as JSON. build_history_report keeps the
 * sessions whose local start date is on or after the range's first day and books them into hour
 * buckets. From that one selection it derives the bars, top words, newest sessions, cleanest hour,
 * best streak and totals. history_report_json then writes the fields in a fixed key order.
 * Selected entries hold pointers into the caller's span, and top_words keys a map by views of
 * their phrases, so the sessions must stay alive while the report is built.
 */
#include "stats/history_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string_view>

#include "base/json_write.h"
#include "stats/history_maths.h"
#include "stats/history_text.h"
#include "stats/top_list.h"

namespace qb {
namespace {

constexpr std::size_t kMostTopWords = 6;
constexpr std::size_t kMostRecent = 8;
// An hour needs ten listened minutes before its rate says anything.
constexpr std::uint64_t kCleanestHourMinSecs = 600;
constexpr std::uint64_t kSecsPerHour = 3600;

// Caches each session's local start date and slip total, so the later passes do not recompute
// them.
struct Selected {
  const Session* session;
  LocalDate started_on;
  std::uint32_t total;
};

struct DayTotals {
  std::uint32_t slips = 0;
  std::uint64_t secs = 0;
};

// The month range is 30 days counting today. The week starts on the same day that bars uses for
// its Monday, so selection and bars agree.
std::optional<LocalDate> first_day(HistoryRange range, LocalDate today) {
  switch (range) {
    case HistoryRange::kToday:
      return today;
    case HistoryRange::kWeek:
      return LocalDate{today.days - weekday_from_monday(today)};
    case HistoryRange::kMonth:
      return LocalDate{today.days - 29};
    case HistoryRange::kAllTime:
      return std::nullopt;
  }
  // Reached only for a value outside the four enumerators.
  return std::nullopt;
}

std::vector<Selected> select_sessions(std::span<const Session> sessions,
                                      std::optional<LocalDate> from) {
  std::vector<Selected> selected;
  selected.reserve(sessions.size());
  for (const Session& session : sessions) {
    LocalDate started_on = local_date(session.started);
    // Only sessions before `from` are skipped; ones dated after today stay selected.
    if (from && started_on < *from) continue;
    selected.push_back({&session, started_on, session_total(session)});
  }
  return selected;
}

// One bar per date from `first` to `last`, with the totals of the sessions
// that started on it.
std::vector<HistoryDay> day_bars(const std::vector<Selected>& selected, LocalDate first,
                                 LocalDate last, LocalDate today) {
  // Inclusive of both ends, so a week gives 7 bars and a month 30. The callers keep last no
  // earlier than first.
  auto count = static_cast<std::size_t>(last.days - first.days + 1);
  std::vector<DayTotals> totals(count);
  for (const Selected& s : selected) {
    // A selected session outside the window still counts in the report's totals but gets no bar.
    if (s.started_on < first || s.started_on > last) continue;
    DayTotals& day = totals[static_cast<std::size_t>(s.started_on.days - first.days)];
    day.slips = add_saturating(day.slips, s.total);
    day.secs = add_saturating(day.secs, s.session->listened_secs);
  }
  std::vector<HistoryDay> days;
  days.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    LocalDate date{first.days + static_cast<std::int64_t>(i)};
    days.push_back({iso_date_text(date), day_initial(date), totals[i].slips, totals[i].secs / 60,
                    date == today});
  }
  return days;
}

// From the first hour with listened time to the later of the last one and
// the current hour.
std::vector<HistoryDay> hour_bars(const HourBuckets& buckets, unsigned current_hour) {
  std::optional<unsigned> first, last;
  for (unsigned h = 0; h < 24; ++h) {
    // Only listened seconds decide where the bars start and end; an hour with slips but no
    // listened seconds does not start the range.
    if (buckets.secs[h] == 0) continue;
    if (!first) first = h;
    last = h;
  }
  std::vector<HistoryDay> hours;
  if (!first) return hours;
  // Listening at 9 and 10 with the current hour 14 gives bars 9 through 14. min keeps the end
  // within the 24 buckets.
  unsigned end = std::max(*last, std::min(current_hour, 23u));
  for (unsigned h = *first; h <= end; ++h) {
    hours.push_back({hour_label(h), hour_initial(h), buckets.slips[h], buckets.secs[h] / 60,
                     h == current_hour});
  }
  return hours;
}

std::vector<HistoryDay> bars(HistoryRange range, const std::vector<Selected>& selected,
                             const HourBuckets& buckets, const LocalDateTime& now) {
  LocalDate today = local_date(now);
  switch (range) {
    case HistoryRange::kToday:
      // The current hour comes from the local second of day of `now`.
      return hour_bars(
          buckets,
          static_cast<unsigned>(local_second_of_day(now.utc_secs, now.offset_secs) / kSecsPerHour));
    case HistoryRange::kWeek: {
      LocalDate monday{today.days - weekday_from_monday(today)};
      return day_bars(selected, monday, LocalDate{monday.days + 6}, today);
    }
    case HistoryRange::kMonth:
      return day_bars(selected, LocalDate{today.days - 29}, today, today);
    case HistoryRange::kAllTime: {
      // The bars run from the earliest start to the later of today and the latest start. With
      // nothing selected there is a single bar for today.
      LocalDate first = today;
      LocalDate last = today;
      if (!selected.empty()) {
        auto [earliest, latest] = std::minmax_element(
            selected.begin(), selected.end(),
            [](const Selected& a, const Selected& b) { return a.started_on < b.started_on; });
        first = earliest->started_on;
        last = std::max(today, latest->started_on);
      }
      return day_bars(selected, first, last, today);
    }
  }
  return {};
}

std::vector<TopEntry> top_words(const std::vector<Selected>& selected, CensorStyle style) {
  // The map orders the phrases, so top_counts gets them in phrase order with their summed counts.
  std::map<std::string_view, std::uint32_t> totals;
  for (const Selected& s : selected) {
    for (const auto& [phrase, count] : s.session->counts) {
      auto& total = totals[phrase];
      total = add_saturating(total, count);
    }
  }
  return top_counts({totals.begin(), totals.end()}, style, kMostTopWords);
}

std::vector<RecentSession> recent_sessions(const std::vector<Selected>& selected, LocalDate today) {
  std::vector<const Selected*> newest;
  newest.reserve(selected.size());
  for (const Selected& s : selected) newest.push_back(&s);
  // Equal instants keep their stored order.
  std::stable_sort(newest.begin(), newest.end(), [](const Selected* a, const Selected* b) {
    return compare_instants(a->session->started, b->session->started) > 0;
  });
  std::vector<RecentSession> recent;
  // At most kMostRecent rows, newest first.
  for (std::size_t i = 0; i < newest.size() && i < kMostRecent; ++i) {
    const Session& session = *newest[i]->session;
    recent.push_back({session.id, session.name, newest[i]->total,
                      when_text(newest[i]->started_on, today),
                      duration_text(session.listened_secs)});
  }
  return recent;
}

// The earliest of the hours with the lowest slips per listened hour.
std::optional<std::string> cleanest_hour(const HourBuckets& buckets) {
  std::optional<unsigned> best;
  double best_rate = 0;
  for (unsigned h = 0; h < 24; ++h) {
    if (buckets.secs[h] < kCleanestHourMinSecs) continue;
    // Slips per listened hour: 3 slips over 1800 s gives 6.0. The strict < keeps the earliest hour
    // on a tie.
    double rate = buckets.slips[h] / (static_cast<double>(buckets.secs[h]) / 3600.0);
    if (!best || rate < best_rate) {
      best = h;
      best_rate = rate;
    }
  }
  if (!best) return std::nullopt;
  return hour_span_text(*best);
}

std::optional<std::string> best_streak(const std::vector<Selected>& selected) {
  std::uint64_t longest = 0;
  for (const Selected& s : selected) longest = std::max(longest, longest_clean_stretch(*s.session));
  // Under a minute there is no streak. Minutes are floored, so 119 s gives "1 MIN".
  if (longest < 60) return std::nullopt;
  return fmt::format("{} MIN", longest / 60);
}

void write_days(json::Writer& w, const std::vector<HistoryDay>& days) {
  w.begin_array();
  for (const HistoryDay& day : days) {
    w.begin_object();
    w.key("date").string(day.date);
    w.key("initial").string(day.initial);
    w.key("slips").number(day.slips);
    w.key("listenedMins").number(day.listened_mins);
    w.key("isToday").boolean(day.is_today);
    w.end_object();
  }
  w.end_array();
}

void write_recent(json::Writer& w, const std::vector<RecentSession>& recent) {
  w.begin_array();
  for (const RecentSession& row : recent) {
    w.begin_object();
    w.key("id").string(row.id);
    w.key("name").string(row.name);
    w.key("slips").number(row.slips);
    w.key("when").string(row.when);
    w.key("duration").string(row.duration);
    w.end_object();
  }
  w.end_array();
}

}  // namespace

HistoryReport build_history_report(std::span<const Session> sessions, HistoryRange range,
                                   CensorStyle style, const LocalDateTime& now) {
  LocalDate today = local_date(now);
  std::vector<Selected> selected = select_sessions(sessions, first_day(range, today));
  HourBuckets buckets;
  // The buckets hold only the selected sessions, so cleanest hour and the hour bars follow the
  // range.
  for (const Selected& s : selected) add_to_hour_buckets(buckets, *s.session);

  HistoryReport report;
  report.range = range;
  report.days = bars(range, selected, buckets, now);
  report.top_words = top_words(selected, style);
  report.recent = recent_sessions(selected, today);
  report.cleanest_hour = cleanest_hour(buckets);
  report.best_streak = best_streak(selected);
  std::uint64_t listened_secs = 0;
  for (const Selected& s : selected) {
    report.total_slips = add_saturating(report.total_slips, s.total);
    listened_secs = add_saturating(listened_secs, s.session->listened_secs);
  }
  report.listened_mins = listened_secs / 60;
  report.sessions_count = selected.size();
  return report;
}

std::string history_report_json(const HistoryReport& report) {
  json::Writer w;
  w.begin_object();
  w.key("range").string(word(report.range));
  w.key("totalSlips").number(report.total_slips);
  w.key("days");
  write_days(w, report.days);
  write_top_field(w, "topWords", report.top_words);
  w.key("recent");
  write_recent(w, report.recent);
  // An absent value is passed as nullptr.
  w.key("cleanestHour").optional_string(report.cleanest_hour ? &*report.cleanest_hour : nullptr);
  w.key("bestStreak").optional_string(report.best_streak ? &*report.best_streak : nullptr);
  w.key("listenedMins").number(report.listened_mins);
  w.key("sessionsCount").number(report.sessions_count);
  w.end_object();
  return w.take();
}

}  // namespace qb
