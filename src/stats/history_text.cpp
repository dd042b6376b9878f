/*
 * Turns dates, hours and listening lengths into the short English texts of the history report,
 * building on the calendar helpers of local_date_time. Every hour text goes through twelve_hour
 * and half_of_day, so all of them use the 12-hour clock.
 */
#include "stats/history_text.h"

#include <fmt/format.h>

namespace qb {
namespace {

// Hours 0 and 12 both give 12, so hour 0 reads "12" with AM and hour 13 reads "1" with PM.
unsigned twelve_hour(unsigned hour) {
  return hour % 12 == 0 ? 12 : hour % 12;
}
const char* half_of_day(unsigned hour) {
  return hour < 12 ? "AM" : "PM";
}

constexpr const char* kEnDash = "\u2013";

}  // namespace

std::string when_text(LocalDate started, LocalDate today) {
  std::int64_t days_back = today.days - started.days;
  if (days_back == 0) return "Today";
  if (days_back == 1) return "Yesterday";
  // A start after today gives a negative days_back, and so does a start 7 or more days back; both
  // fall through to the day and month form.
  if (days_back >= 2 && days_back <= 6) return std::string(weekday_abbreviation(started));
  CivilDate civil = civil_from_date(started);
  return fmt::format("{} {}", civil.day, month_abbreviation(civil.month));
}

std::string duration_text(std::uint64_t listened_secs) {
  std::uint64_t minutes = listened_secs / 60;
  std::uint64_t hours = listened_secs / 3600;
  // Minutes are truncated, so 59 seconds gives "0 min". Exact hours drop the minutes: 7200 gives
  // "2 hr", and 3661 gives "1 hr 1 min".
  if (listened_secs < 3600) return fmt::format("{} min", minutes);
  if (minutes % 60 == 0) return fmt::format("{} hr", hours);
  return fmt::format("{} hr {} min", hours, minutes % 60);
}

std::string hour_span_text(unsigned hour) {
  unsigned next = (hour + 1) % 24;
  // Only at 11 and 23 does the half of the day change within the span, so both ends carry AM or
  // PM: 23 gives "11 PM–12 AM", while 9 gives "9–10 AM".
  if (hour == 11 || hour == 23) {
    return fmt::format("{} {}{}{} {}", twelve_hour(hour), half_of_day(hour), kEnDash,
                       twelve_hour(next), half_of_day(next));
  }
  return fmt::format("{}{}{} {}", twelve_hour(hour), kEnDash, twelve_hour(next), half_of_day(hour));
}

std::string hour_label(unsigned hour) {
  return fmt::format("{} {}", twelve_hour(hour), half_of_day(hour));
}

std::string hour_initial(unsigned hour) {
  return fmt::format("{}{}", twelve_hour(hour), hour < 12 ? 'a' : 'p');
}

std::string day_initial(LocalDate date) {
  // This is the first byte of the abbreviation, so Tuesday and Thursday both give "T".
  return std::string(weekday_abbreviation(date).substr(0, 1));
}

}  // namespace qb
