/*
 * Draws a phrase with stars according to the censor style. The phrase is walked one UTF-8
 * character at a time. Spaces are copied and mark a new word start. Every other character is
 * either kept whole or replaced by a single star, so a multi-byte character becomes one star.
 */
#include "matcher/censor.h"

#include <algorithm>

namespace qb {
namespace {

bool is_vowel(char c) {
  return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
}

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  // Leads from 0xF8 to 0xFF count as single stray bytes.
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string censor_word(std::string_view phrase, CensorStyle style) {
  std::string out;
  out.reserve(phrase.size());
  bool has_vowel = std::any_of(phrase.begin(), phrase.end(), is_vowel);
  bool keep_next = true;  // first character, or one right after a space
  for (std::size_t i = 0; i < phrase.size();) {
    std::size_t length =
        std::min(sequence_length(static_cast<unsigned char>(phrase[i])), phrase.size() - i);
    std::string_view character = phrase.substr(i, length);
    bool first = i == 0;
    i += length;
    if (character == " ") {
      out.push_back(' ');
      keep_next = true;
      continue;
    }
    bool keep = false;
    if (style == CensorStyle::kInitial) {
      keep = keep_next;
    } else if (has_vowel) {
      // Only lower-case ASCII vowels count: "damn it" gives "d*mn *t", and in the initial style it
      // gives "d*** i*".
      keep = !(length == 1 && is_vowel(character[0]));
    } else {
      // With no vowel at all, only the phrase's first character stays, even after a space.
      keep = first;
    }
    keep_next = false;
    if (keep) {
      out += character;
    } else {
      out.push_back('*');
    }
  }
  return out;
}

}  // namespace qb
