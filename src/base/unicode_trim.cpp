/*
 * Trims Unicode White_Space from both ends of a UTF-8 view by decoding each character and
 * remembering where the first and last non-white-space ones lie.
 */
#include "base/unicode_trim.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace qb {

std::string_view trim_unicode_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  // begin == length means no kept character yet; end moves past each kept character, so trailing
  // white space is left out. Example: "  ab " gives begin 2, end 4, the result "ab".
  std::int32_t begin = length;
  std::int32_t end = 0;
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // An ill-formed sequence (c < 0) is no white space: it stays.
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    if (begin == length) begin = start;
    end = i;
  }
  // Empty or all white space: an empty view.
  if (begin == length) return {};
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace qb
