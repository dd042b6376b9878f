/*
 * Decodes UTF-8 one character at a time with ICU's U8_NEXT, re-encodes code points, and repairs
 * ill-formed bytes by putting U+FFFD in their place.
 */
#include "base/utf8.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace qb {

DecodedChar decode_utf8_at(std::string_view text, std::size_t pos) {
  auto byte = static_cast<unsigned char>(text[pos]);
  // ASCII needs no ICU call: one byte, one character.
  if (byte < 0x80) return {byte, 1, true};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  auto index = static_cast<std::int32_t>(pos);
  UChar32 code = 0;
  U8_NEXT(bytes, index, length, code);
  // Counted from how far U8_NEXT moved, which is at least one byte, so the loops below always
  // advance.
  std::size_t taken = static_cast<std::size_t>(index) - pos;
  if (code < 0) return {U'\uFFFD', taken, false};
  return {static_cast<char32_t>(code), taken, true};
}

// The byte count that append_utf8 writes for the same code point.
std::size_t utf8_length(char32_t code) {
  if (code < 0x80) return 1;
  if (code < 0x800) return 2;
  if (code < 0x10000) return 3;
  return 4;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    // Example: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string chars;
  // Never more characters than bytes, so one reserve suffices.
  chars.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    DecodedChar c = decode_utf8_at(text, pos);
    chars.push_back(c.code);
    pos += c.length;
  }
  return chars;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    DecodedChar c = decode_utf8_at(bytes, pos);
    // Well-formed bytes are copied as they stand; each ill-formed run becomes the three bytes of
    // U+FFFD, so the output may be longer than the input.
    if (c.well_formed) {
      out.append(bytes.substr(pos, c.length));
    } else {
      append_utf8(out, c.code);
    }
    pos += c.length;
  }
  return out;
}

}  // namespace qb
