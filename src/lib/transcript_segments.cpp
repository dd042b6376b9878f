#include "lib/transcript_segments.h"

namespace qb {

void write_segments_field(json::Writer& writer, std::string_view key,
                          const std::vector<Segment>* segments) {
  writer.key(key);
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
