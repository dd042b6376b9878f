/*
 * Reads a CensorStyle from its JSON word by casting the position that read_enum_word returns to
 * the enum.
 */
#include "matcher/censor_style.h"

namespace qb {

Result<CensorStyle> read_censor_value(const json::Value& value) {
  QB_TRY_ASSIGN(auto code, json::read_enum_word(value, kCensorWords, "CensorStyle"));
  return static_cast<CensorStyle>(code);
}

}  // namespace qb
