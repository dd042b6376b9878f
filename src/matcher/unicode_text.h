// The few Unicode facts the matcher needs, taken from ICU's character
// database: UTF-8 decoding, "alphabetic or numeric", the lower-case mapping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qb {

struct DecodedChar {
  // U+FFFD for an ill-formed sequence.
  char32_t code;
  // Bytes taken: the whole character, or the ill-formed bytes that stand for one.
  std::size_t length;
  bool well_formed;
};

// The character at `pos` (< text.size()).
DecodedChar decode_utf8_at(std::string_view text, std::size_t pos);

// The Alphabetic property, or a numeric general category (Nd, Nl, No).
bool is_alphanumeric(char32_t code);

// The simple lower-case mapping; for every character whose full mapping has
// several characters it is the first of them.
char32_t to_lower(char32_t code);

void append_utf8(std::string& out, char32_t code);
std::size_t utf8_length(char32_t code);

std::u32string decode_utf8(std::string_view text);

}  // namespace qb
