// The words of the history report: day, hour and length texts.
#pragma once

#include <cstdint>
#include <string>

#include "stats/local_date_time.h"

namespace qb {

// "Today", "Yesterday", a weekday ("Wed") for 2 to 6 days back, else "7 Mar".
std::string when_text(LocalDate started, LocalDate today);
// "10 min", "1 hr", "1 hr 1 min".
std::string duration_text(std::uint64_t listened_secs);
// Hour h (0 to 23) to the next: "9–10 AM", "11 AM–12 PM".
std::string hour_span_text(unsigned hour);
// "3 PM" and "3p".
std::string hour_label(unsigned hour);
std::string hour_initial(unsigned hour);
// The first letter of the English weekday: M, T, W, T, F, S, S.
std::string day_initial(LocalDate date);

}  // namespace qb
