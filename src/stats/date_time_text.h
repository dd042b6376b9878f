// The RFC 3339 text of a LocalDateTime in stats.json.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "stats/local_date_time.h"

namespace qb {

// Local date and time with the offset: no fraction for whole seconds, else 3, 6
// or 9 digits; "Z" for a zero offset, else +hh:mm rounded to the minute.
std::string date_time_text(const LocalDateTime& t);

// Any RFC 3339 date-time with an offset ("T", "t" or a space between date and
// time; "Z", "z" or +hh:mm), and the signed years that date_time_text
// writes for instants just outside years 0 to 9999. The instant is kept; the offset becomes the
// local zone's at that instant. nullopt for anything else.
std::optional<LocalDateTime> parse_date_time(std::string_view text);

// A session's id and default name: "%Y%m%d-%H%M%S" and "%-I:%M %p session" of a local time.
std::string session_id_text(const LocalDateTime& t);
std::string default_session_name(const LocalDateTime& t);

}  // namespace qb
