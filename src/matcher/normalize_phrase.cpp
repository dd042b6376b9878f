#include "matcher/normalize_phrase.h"

#include "matcher/unicode_text.h"

namespace qb {

Result<std::string> normalize_phrase(std::string_view text) {
  // Lower-case first: a few non-ASCII characters map to ASCII letters (the
  // Kelvin sign to "k", the dotted capital I to "i"). Every other character
  // is dropped, white space of every kind included, so only spaces separate
  // words afterwards and trimming the ends comes with the join below.
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    DecodedChar c = decode_utf8_at(text, pos);
    pos += c.length;
    char32_t lower = c.well_formed ? to_lower(c.code) : c.code;
    if ((lower >= 'a' && lower <= 'z') || lower == ' ' || lower == '\'') {
      kept.push_back(static_cast<char>(lower));
    }
  }

  std::string phrase;
  for (std::size_t pos = 0; pos < kept.size();) {
    if (kept[pos] == ' ') {
      ++pos;
      continue;
    }
    std::size_t end = kept.find(' ', pos);
    if (end == std::string::npos) end = kept.size();
    if (!phrase.empty()) phrase.push_back(' ');
    phrase.append(kept, pos, end - pos);
    pos = end;
  }

  if (phrase.size() < kShortestPhrase) return fail("That's too short to match anything useful.");
  if (phrase.size() > kLongestPhrase) {
    return fail("That's longer than anything you'd say by accident.");
  }
  return phrase;
}

}  // namespace qb
