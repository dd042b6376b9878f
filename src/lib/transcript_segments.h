// A transcript line cut into pieces for the page: plain text between caught
// words, and each caught word as a tile drawn censored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/cells.h"
#include "base/json_write.h"
#include "matcher/word_list.h"

namespace qb {

struct Segment {
  std::string text;
  bool tile = false;

  bool operator==(const Segment&) const = default;
};

// Cuts `text` at its matches, each with `start` and `end` byte offsets into the
// text (on character boundaries) and its `censored` form, in text order. A match
// reaching past the end or overlapping an earlier one is skipped. An empty text
// gives no pieces.
template <typename MatchLike>
std::vector<Segment> segments_from_matches(std::string_view text,
                                           const std::vector<MatchLike>& matches) {
  std::vector<Segment> segments;
  std::size_t position = 0;
  for (const MatchLike& match : matches) {
    if (match.end > text.size() || match.start < position) {
      continue;
    }
    if (position < match.start) {
      segments.push_back({std::string(text.substr(position, match.start - position)), false});
    }
    segments.push_back({std::string(match.censored), true});
    position = match.end;
  }
  if (position < text.size()) {
    segments.push_back({std::string(text.substr(position)), false});
  }
  return segments;
}

// The member `key` holding null (no list) or [{"text": text, "tile": boolean}, ...].
void write_segments_field(json::Writer& writer, std::string_view key,
                          const std::vector<Segment>* segments);

// `text` cut at its caught words, drawn in the word state's censor copy.
std::vector<Segment> transcript_segments(std::string_view text, const RwLocked<WordState>& words);

}  // namespace qb
