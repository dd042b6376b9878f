/*
 * Writes and reads the RFC 3339 text of a LocalDateTime, and formats a session's id and default
 * name from a local time. The writer rounds the offset to whole minutes and derives the wall clock
 * from that rounded offset. The reader walks the text once with a Cursor and checks each field's
 * range. It turns the civil fields into UTC seconds and rejects instants outside the bounds the
 * writer can produce. Any deviation from the accepted forms gives nullopt.
 */
#include "stats/date_time_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace qb {
namespace {

// The offset as written: minutes, the seconds rounded half away from zero.
std::int32_t written_offset_minutes(std::int32_t offset_secs) {
  // Rounding the magnitude keeps the rule symmetric: -89 s gives (89 + 30) / 60 = 1, so -1 minute,
  // and 29 s gives 0, which is written as "Z".
  std::int32_t magnitude = (std::abs(offset_secs) + 30) / 60;
  return offset_secs < 0 ? -magnitude : magnitude;
}

// A forward-only reader over the text. take and digits consume only on success, so a failed check
// leaves the position where it was. skip relies on the caller having counted the digits with
// digit_run.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool done() const { return pos_ == text_.size(); }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::optional<char> take_any() {
    if (done()) return std::nullopt;
    return text_[pos_++];
  }
  // Exactly `count` decimal digits.
  std::optional<std::int64_t> digits(std::size_t count) {
    if (text_.size() - pos_ < count) return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }
  void skip(std::size_t count) { pos_ += count; }
  std::size_t digit_run() const {
    std::size_t n = 0;
    while (pos_ + n < text_.size() && text_[pos_ + n] >= '0' && text_[pos_ + n] <= '9') ++n;
    return n;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Signed years longer than four digits stay far inside 64-bit seconds.
constexpr std::size_t kLongestSignedYear = 9;

// The instants a four-digit RFC 3339 text can name, with any offset. The
// writer gives a few of them a signed year (-0001, +10000); the reader takes
// those back, and nothing beyond, so every accepted time writes and reads
// back the same.
constexpr std::int64_t kLargestOffsetSecs = 23 * 3600 + 59 * 60;
// Years 0 to 9999 widened by the largest offset either way, so any four-digit text with any valid
// offset lands inside these bounds.
const std::int64_t kEarliestUtc = date_from_civil(0, 1, 1).days * 86400 - kLargestOffsetSecs;
const std::int64_t kLatestUtc = date_from_civil(10000, 1, 1).days * 86400 + kLargestOffsetSecs;

std::optional<std::int64_t> parse_year(Cursor& in) {
  bool negative = false;
  bool signed_year = false;
  if (in.take('+')) {
    signed_year = true;
  } else if (in.take('-')) {
    signed_year = negative = true;
  }
  // An unsigned year is exactly four digits. A signed one is its whole digit run of 4 to 9 digits,
  // so "+10000" reads five digits and "+123" is rejected.
  std::size_t length = signed_year ? in.digit_run() : 4;
  if (length < 4 || length > kLongestSignedYear) return std::nullopt;
  auto year = in.digits(length);
  if (!year) return std::nullopt;
  return negative ? -*year : *year;
}

}  // namespace

std::string date_time_text(const LocalDateTime& t) {
  std::int32_t offset_minutes = written_offset_minutes(t.offset_secs);
  // The wall clock is derived from the written offset, so the text always
  // names the stored instant, also for offsets with seconds.
  std::int64_t wall = t.utc_secs + std::int64_t{offset_minutes} * 60;
  // floor_div sends a negative wall to the previous day with a non-negative second_of_day: wall -1
  // gives day -1 and second 86399, which is 23:59:59.
  LocalDate date{floor_div(wall, 86400)};
  std::int64_t second_of_day = wall - date.days * 86400;
  CivilDate civil = civil_from_date(date);

  std::string out =
      fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", year_text(civil.year), civil.month, civil.day,
                  second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
  // The shortest of 3, 6 or 9 digits that is exact: 250000000 ns gives ".250", 7000 gives
  // ".000007" and 123456789 keeps all nine.
  if (t.nanos != 0) {
    if (t.nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", t.nanos / 1'000'000);
    } else if (t.nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", t.nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", t.nanos);
    }
  }
  // An offset that rounds to zero minutes is written as "Z", so "-00:00" never appears.
  if (offset_minutes == 0) {
    out += 'Z';
  } else {
    std::int32_t magnitude = std::abs(offset_minutes);
    out += fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                       magnitude % 60);
  }
  return out;
}

std::optional<LocalDateTime> parse_date_time(std::string_view text) {
  Cursor in(text);
  auto year = parse_year(in);
  if (!year || !in.take('-')) return std::nullopt;
  auto month = in.digits(2);
  if (!month || *month < 1 || *month > 12 || !in.take('-')) return std::nullopt;
  auto day = in.digits(2);
  // The month's length is taken for the parsed year, so February 29 needs a leap year.
  if (!day || *day < 1 || *day > days_in_month(*year, static_cast<unsigned>(*month))) {
    return std::nullopt;
  }
  if (!in.take('T') && !in.take('t') && !in.take(' ')) return std::nullopt;
  auto hour = in.digits(2);
  if (!hour || *hour > 23 || !in.take(':')) return std::nullopt;
  auto minute = in.digits(2);
  if (!minute || *minute > 59 || !in.take(':')) return std::nullopt;
  // 60 is a leap second; it is read as the first second of the next minute.
  auto second = in.digits(2);
  if (!second || *second > 60) return std::nullopt;

  std::uint32_t nanos = 0;
  if (in.take('.')) {
    // The fraction is scaled up to nanoseconds: ".5" keeps 5 and multiplies it eight times by 10,
    // giving 500000000.
    std::size_t count = in.digit_run();
    if (count == 0) return std::nullopt;
    // Digits past the ninth are below a nanosecond and dropped.
    auto kept = in.digits(std::min<std::size_t>(count, 9));
    if (count > 9) in.skip(count - 9);
    nanos = static_cast<std::uint32_t>(*kept);
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }

  std::int64_t offset_secs = 0;
  if (in.take('Z') || in.take('z')) {
    offset_secs = 0;
  } else {
    // At the end of the text take_any gives nullopt, which matches neither sign, so a missing
    // offset fails here.
    auto sign = in.take_any();
    if (sign != '+' && sign != '-') return std::nullopt;
    auto offset_hours = in.digits(2);
    if (!offset_hours || *offset_hours > 23 || !in.take(':')) return std::nullopt;
    auto offset_minutes = in.digits(2);
    if (!offset_minutes || *offset_minutes > 59) return std::nullopt;
    // "-05:30" gives (5 * 3600 + 30 * 60) * -1 = -19800.
    offset_secs = (*offset_hours * 3600 + *offset_minutes * 60) * (sign == '-' ? -1 : 1);
  }
  // Trailing characters after the offset make the whole text invalid.
  if (!in.done()) return std::nullopt;

  LocalDate date =
      date_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  std::int64_t wall = date.days * 86400 + *hour * 3600 + *minute * 60 + *second;
  // Subtracting the offset gives UTC: 12:00 at +02:00 is 10:00 UTC. Only the instant and nanos go
  // on to in_local_zone, so the parsed offset is not kept.
  std::int64_t utc = wall - offset_secs;
  if (utc < kEarliestUtc || utc > kLatestUtc) return std::nullopt;
  return in_local_zone(utc, nanos);
}

std::string session_id_text(const LocalDateTime& t) {
  // The wall seconds come from local_wall_secs, not from written_offset_minutes, and are split
  // into date and second of day with the same floor_div as date_time_text.
  std::int64_t wall = local_wall_secs(t);
  CivilDate date = civil_from_date(LocalDate{floor_div(wall, 86400)});
  std::int64_t second_of_day = wall - floor_div(wall, 86400) * 86400;
  return fmt::format("{}{:02}{:02}-{:02}{:02}{:02}", year_text(date.year), date.month, date.day,
                     second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
}

std::string default_session_name(const LocalDateTime& t) {
  std::int64_t wall = local_wall_secs(t);
  std::int64_t second_of_day = wall - floor_div(wall, 86400) * 86400;
  std::int64_t hour = second_of_day / 3600;
  // Hour 0 shows as 12 AM, 12 as 12 PM and 13 as 1 PM.
  std::int64_t hour12 = hour % 12 == 0 ? 12 : hour % 12;
  return fmt::format("{}:{:02} {} session", hour12, second_of_day / 60 % 60,
                     hour < 12 ? "AM" : "PM");
}

}  // namespace qb
