// UTF-8 decoding and repair, with ICU's rule for ill-formed input: each
// maximal subpart of an ill-formed sequence stands for one U+FFFD.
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

std::u32string decode_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t code);
std::size_t utf8_length(char32_t code);

// The bytes as UTF-8, each maximal ill-formed subpart replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace qb
