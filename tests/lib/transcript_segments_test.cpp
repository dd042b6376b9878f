/*
 * Checks how segments_from_matches cuts a transcript into plain text and censored tiles from byte
 * ranges of matches. It also checks how write_segments_field writes such a list, or null, as one
 * JSON object field.
 */
#include "lib/transcript_segments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qb {
namespace {

// The part of a matcher result the cutting reads.
struct FoundWord {
  // Byte offsets into the text, end exclusive: in "oh damn it", {3, 7} covers "damn".
  std::size_t start;
  std::size_t end;
  std::string censored;
};

// Matches that run past the end of the text, or start before the previous kept match ends, are
// dropped without a segment. Offsets count bytes: the two-byte é puts "damn" at 6. Empty text
// gives no segments at all, not one empty plain segment.
TEST(SegmentsFromMatches, CutsPlainTextAroundCensoredTiles) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<FoundWord> matches;
    std::vector<Segment> expected;
  };
  const std::vector<Case> cases = {
      {"no caught word", "all is well", {}, {{"all is well", false}}},
      {"middle word caught",
       "oh damn it",
       {{3, 7, "d***"}},
       {{"oh ", false}, {"d***", true}, {" it", false}}},
      {"caught at both ends",
       "damn and hell",
       {{0, 4, "d***"}, {9, 13, "h***"}},
       {{"d***", true}, {" and ", false}, {"h***", true}}},
      {"adjacent matches",
       "damnhell",
       {{0, 4, "d***"}, {4, 8, "h***"}},
       {{"d***", true}, {"h***", true}}},
      {"match past the end skipped", "oh damn", {{3, 9, "d***"}}, {{"oh damn", false}}},
      {"overlapping match skipped",
       "oh damn it",
       {{3, 7, "d***"}, {5, 9, "m***"}},
       {{"oh ", false}, {"d***", true}, {" it", false}}},
      {"multi-byte text kept whole",
       "caf\xC3\xA9 damn \xE2\x82\xAC",
       {{6, 10, "d***"}},
       {{"caf\xC3\xA9 ", false}, {"d***", true}, {" \xE2\x82\xAC", false}}},
      {"empty text", "", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(segments_from_matches(c.text, c.matches), c.expected) << c.name;
  }
}

// A pointer to an empty list writes [], while nullptr writes null. The caller opens and closes the
// object around the fields.
TEST(WriteSegmentsField, WritesNullOrTheList) {
  const std::vector<Segment> pieces = {{"oh ", false}, {"d***", true}};
  const std::vector<Segment> none;
  json::Writer writer;
  writer.begin_object();
  write_segments_field(writer, "a", &pieces);
  write_segments_field(writer, "b", &none);
  write_segments_field(writer, "c", nullptr);
  writer.end_object();
  EXPECT_EQ(writer.text(),
            R"({"a":[{"text":"oh ","tile":false},{"text":"d***","tile":true}],"b":[],"c":null})");
}

}  // namespace
}  // namespace qb
