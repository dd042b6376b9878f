// The matcher's view of a line of text: lower-case letters and digits, words
// separated by single spaces, apostrophes gone, runs of three or more equal
// characters cut to one, each character remembering where it came from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

struct NormalizedText {
  std::string text;
  // One per character of `text`: the byte offset of the source character
  // that produced it (a separator's offset for a space).
  std::vector<std::size_t> offsets;
  std::size_t source_len = 0;
};

NormalizedText normalize_text(std::string_view source);

}  // namespace qb
