// The span of records a history report covers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/json_read.h"

namespace qb {

enum class HistoryRange : std::uint8_t { kToday, kWeek, kMonth, kAllTime };

inline constexpr std::array<std::string_view, 4> kHistoryRangeWords = {"today", "week", "month",
                                                                       "all-time"};

inline std::string_view word(HistoryRange range) {
  return kHistoryRangeWords[static_cast<std::size_t>(range)];
}

// The exact word, or an object whose one member is the word with null.
Result<HistoryRange> read_history_range(const json::Value& value);

}  // namespace qb
