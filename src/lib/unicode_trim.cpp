/*
 * Strips Unicode white space from both ends of a UTF-8 view and returns a narrower view of the
 * same bytes. Each end is decoded one character at a time. Trimming stops at that end on the first
 * character that is not white space, or on bytes that do not decode, so invalid text is left as it
 * is.
 */
#include "lib/unicode_trim.h"

#include <cstdint>
#include <optional>

namespace qb {
namespace {

// The White_Space property of the Unicode character database; the set has
// not changed since Unicode 6.3.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

std::optional<Decoded> decode_at(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  unsigned char lead = byte(0);
  // The lead byte gives the length: below 0x80 one byte, 0xC0–0xDF two, 0xE0–0xEF three, 0xF0 and
  // up four; a continuation byte (0x80–0xBF) gives 0 and fails.
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  // Leads of 0xF8 and above fail, and so does a sequence running past the end of the text.
  if (length == 0 || lead >= 0xF8 || pos + length > text.size()) return std::nullopt;
  if (length == 1) return Decoded{lead, 1};
  // The lead keeps its low 7 − length bits. For C2 A0 that is 0x02, then (0x02 << 6) | 0x20 =
  // 0xA0, the no-break space.
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  return Decoded{c, length};
}

// The start of the last character, or npos when the end is not valid UTF-8.
std::size_t last_character_start(std::string_view text) {
  std::size_t start = text.size();
  // Steps back over at most four bytes to the first one that is not a continuation byte.
  for (std::size_t back = 0; back < 4 && start > 0; ++back) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) return start;
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  while (!text.empty()) {
    auto first = decode_at(text, 0);
    if (!first || !is_white_space(first->code_point)) break;
    text.remove_prefix(first->length);
  }
  while (!text.empty()) {
    std::size_t start = last_character_start(text);
    if (start == std::string_view::npos) break;
    auto last = decode_at(text, start);
    // The character found must end exactly at the end of the text; otherwise stray continuation
    // bytes follow it and trimming stops.
    if (!last || start + last->length != text.size() || !is_white_space(last->code_point)) break;
    text.remove_suffix(last->length);
  }
  return text;
}

}  // namespace qb
