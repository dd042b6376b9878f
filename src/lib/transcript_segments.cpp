/*
 * Finds the caught words in a transcript line, turns the matches into plain and tile pieces, and
 * writes such pieces into a JSON reply.
 */
#include "lib/transcript_segments.h"

#include <shared_mutex>

#include "matcher/matcher.h"

namespace qb {

std::vector<Segment> transcript_segments(std::string_view text, const RwLocked<WordState>& words) {
  std::vector<Match> matches;
  {
    // The word state stays read-locked only while matching; cutting the text works on the returned
    // matches after the lock is gone.
    std::shared_lock lock(words.mutex);
    const WordState& ws = words.value;
    matches = find_matches(ws.words, ws.allowed, ws.censor, text);
  }
  return segments_from_matches(text, matches);
}

void write_segments_field(json::Writer& writer, std::string_view key,
                          const std::vector<Segment>* segments) {
  writer.key(key);
  // A null pointer writes JSON null, which stays distinct from an empty list written as [].
  if (segments == nullptr) {
    writer.null();
    return;
  }
  writer.begin_array();
  for (const Segment& segment : *segments) {
    writer.begin_object().key("text").string(segment.text);
    writer.key("tile").boolean(segment.tile).end_object();
  }
  writer.end_array();
}

}  // namespace qb
