// The span of records a history report covers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/enum_words.h"

namespace qb {

enum class HistoryRange : std::uint8_t { kToday, kWeek, kMonth, kAllTime };

template <>
struct EnumWords<HistoryRange> {
  static constexpr std::string_view kName = "HistoryRange";
  static constexpr std::array<std::string_view, 4> kWords = {"today", "week", "month", "all-time"};
};

}  // namespace qb
