/*
 * Answers the matcher's two character questions by calling ICU's property and case functions.
 */
#include "matcher/unicode_text.h"

#include <unicode/uchar.h>

namespace qb {

bool is_alphanumeric(char32_t code) {
  auto c = static_cast<UChar32>(code);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  // A character that is not Alphabetic still counts when its general category is one of the three
  // numeric ones.
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

char32_t to_lower(char32_t code) {
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(code)));
}

}  // namespace qb
