// Finds the listed words and phrases in a line of transcribed text, tolerant
// of case, punctuation, apostrophes, drawn-out letters and common endings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "matcher/censor_style.h"
#include "matcher/tier.h"
#include "matcher/word_list.h"

namespace qb {

struct Match {
  std::string phrase;  // the entry's phrase, not the text as heard
  std::string censored;
  // Byte offsets into the text given to find_matches, [start, end).
  std::size_t start = 0;
  std::size_t end = 0;
  Tier tier = Tier::kMild;

  bool operator==(const Match&) const = default;
};

// Half-open range of character indices into a normalised text.
struct Span {
  std::size_t start;
  std::size_t end;

  bool operator==(const Span&) const = default;
};

// Whole-word places of `phrase` in `chars`, left to right, never overlapping.
std::vector<Span> find_phrase(std::u32string_view chars, std::u32string_view phrase);
std::vector<Span> find_phrase(std::u32string_view chars, std::string_view phrase);

// The places of every allowed text that holds a space; single allowed words
// are tested word by word instead.
std::vector<Span> protected_spans(const TextSet& allowed, std::u32string_view chars);

// The non-overlapping matches in text order. `words` is in active-list order
// (longest phrase first), so the first entry that fits a word is the longest.
std::vector<Match> find_matches(const std::vector<Entry>& words, const TextSet& allowed,
                                CensorStyle style, std::string_view text);

}  // namespace qb
