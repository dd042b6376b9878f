#include "stats/local_date_time.h"

#include <fmt/format.h>
#include <time.h>

#include <array>
#include <atomic>

namespace qb {
namespace {

constexpr std::int64_t kSecsPerDay = 86400;

constexpr std::array<std::string_view, 7> kWeekdays = {"Mon", "Tue", "Wed", "Thu",
                                                       "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// localtime_r reads the zone once per process. tzset() reads it again when it
// changed: with TZ unset, as on a desktop, it compares /etc/localtime's
// identity and time of change with the file it read, so a zone set (or set
// automatically on travel) while the program runs is seen. Asked at most once
// a second, so a report that dates thousands of instants pays for one look.
void follow_zone_changes() {
  // In whole seconds of the coarse monotonic clock, the cheapest clock there is.
  static std::atomic<std::int64_t> next_look{0};
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  std::int64_t due = next_look.load(std::memory_order_relaxed);
  if (now.tv_sec < due) return;
  // One caller looks; the others meanwhile go on with the zone as it was.
  if (!next_look.compare_exchange_strong(due, now.tv_sec + 1, std::memory_order_relaxed)) return;
  tzset();
}

}  // namespace

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::strong_ordering compare_instants(const LocalDateTime& a, const LocalDateTime& b) {
  if (auto c = a.utc_secs <=> b.utc_secs; c != 0) return c;
  return a.nanos <=> b.nanos;
}

std::optional<std::int32_t> local_offset_at(std::int64_t utc_secs) {
  follow_zone_changes();
  time_t t = static_cast<time_t>(utc_secs);
  struct tm local {};
  if (!localtime_r(&t, &local)) return std::nullopt;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

LocalDateTime in_local_zone(std::int64_t utc_secs, std::uint32_t nanos,
                            std::int32_t fallback_offset) {
  return {utc_secs, nanos, local_offset_at(utc_secs).value_or(fallback_offset)};
}

LocalDateTime local_now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return in_local_zone(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec));
}

// Days from civil and back: the proleptic Gregorian calendar in 400-year eras
// (H. Hinnant's algorithms), exact for every 64-bit day count we meet.
LocalDate date_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  std::int64_t era = floor_div(year, 400);
  auto year_of_era = static_cast<unsigned>(year - era * 400);
  unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return {era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468};
}

CivilDate civil_from_date(LocalDate date) {
  std::int64_t z = date.days + 719468;
  std::int64_t era = floor_div(z, 146097);
  auto day_of_era = static_cast<unsigned>(z - era * 146097);
  unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  unsigned mp = (5 * day_of_year + 2) / 153;
  unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
  unsigned month = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

std::int64_t local_wall_secs(const LocalDateTime& t) {
  return t.utc_secs + t.offset_secs;
}

LocalDate local_date(const LocalDateTime& t) {
  return {floor_div(local_wall_secs(t), kSecsPerDay)};
}

std::int64_t local_second_of_day(std::int64_t utc_secs, std::int32_t offset_secs) {
  // Reduced before adding, so instants near the 64-bit limits do not overflow.
  std::int64_t utc_second = utc_secs - floor_div(utc_secs, kSecsPerDay) * kSecsPerDay;
  std::int64_t s = (utc_second + offset_secs) % kSecsPerDay;
  return s < 0 ? s + kSecsPerDay : s;
}

unsigned weekday_from_monday(LocalDate date) {
  // 1970-01-01 was a Thursday (3 counted from Monday).
  std::int64_t w = (date.days + 3) % 7;
  return static_cast<unsigned>(w < 0 ? w + 7 : w);
}

std::string_view weekday_abbreviation(LocalDate date) {
  return kWeekdays[weekday_from_monday(date)];
}

std::string_view month_abbreviation(unsigned month) {
  return kMonths[month - 1];
}

std::string year_text(std::int64_t year) {
  if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
  return fmt::format(
      "{}{:04}", year < 0 ? '-' : '+',
      year < 0 ? -static_cast<std::uint64_t>(year) : static_cast<std::uint64_t>(year));
}

std::string iso_date_text(LocalDate date) {
  CivilDate civil = civil_from_date(date);
  return fmt::format("{}-{:02}-{:02}", year_text(civil.year), civil.month, civil.day);
}

}  // namespace qb
