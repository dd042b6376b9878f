/*
 * Reads a HistoryRange from a JSON enum word by casting the code that json::read_enum_word yields.
 */
#include "stats/history_range.h"

namespace qb {

Result<HistoryRange> read_history_range(const json::Value& value) {
  QB_TRY_ASSIGN(auto code, json::read_enum_word(value, kHistoryRangeWords, "HistoryRange"));
  return static_cast<HistoryRange>(code);
}

}  // namespace qb
