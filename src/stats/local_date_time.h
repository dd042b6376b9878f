// Instants with the local UTC offset that applied to them, and the local
// calendar arithmetic the records and the history need. Offsets come from the
// C library's time-zone database (TZ, /etc/localtime), and follow a zone set
// while the program runs within a second; day and month names are always
// English, whatever the locale.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

struct LocalDateTime {
  std::int64_t utc_secs = 0;     // seconds since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;       // 0 to 999'999'999
  std::int32_t offset_secs = 0;  // local time minus UTC at that instant

  bool operator==(const LocalDateTime&) const = default;
};

// Orders by instant only; the offset is a property of the zone, not the time.
std::strong_ordering compare_instants(const LocalDateTime& a, const LocalDateTime& b);

// The local zone's offset at an instant, in the zone as the system has it now;
// nullopt where the C library cannot tell (instants past the range of its
// calendar).
std::optional<std::int32_t> local_offset_at(std::int64_t utc_secs);

// The instant in the local zone; `fallback_offset` where the zone cannot tell.
LocalDateTime in_local_zone(std::int64_t utc_secs, std::uint32_t nanos,
                            std::int32_t fallback_offset = 0);

// The current time in the local zone.
LocalDateTime local_now();

// A local calendar date, counted in days from 1970-01-01.
struct LocalDate {
  std::int64_t days = 0;
  auto operator<=>(const LocalDate&) const = default;
};

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

LocalDate date_from_civil(std::int64_t year, unsigned month, unsigned day);
CivilDate civil_from_date(LocalDate date);
unsigned days_in_month(std::int64_t year, unsigned month);

// Seconds since 1970-01-01T00:00:00 of the local wall clock.
std::int64_t local_wall_secs(const LocalDateTime& t);
LocalDate local_date(const LocalDateTime& t);
// 0 to 86399.
std::int64_t local_second_of_day(std::int64_t utc_secs, std::int32_t offset_secs);

// Monday 0 to Sunday 6.
unsigned weekday_from_monday(LocalDate date);
std::string_view weekday_abbreviation(LocalDate date);  // "Mon" ... "Sun"
std::string_view month_abbreviation(unsigned month);    // "Jan" ... "Dec"

// Four digits for years 0 to 9999, otherwise a sign and at least four digits.
std::string year_text(std::int64_t year);
// "%Y-%m-%d".
std::string iso_date_text(LocalDate date);

std::int64_t floor_div(std::int64_t a, std::int64_t b);

}  // namespace qb
