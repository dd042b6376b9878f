/*
 * Checks how recogniser segments become one line of text. is_aside flags text whose first and last
 * bytes are a matching pair of brackets or asterisks, so a lone asterisk counts.
 * join_segment_texts trims each segment and drops asides, empty or blank segments and null
 * pointers. It joins the rest with single spaces and replaces invalid UTF-8 with U+FFFD.
 */
#include "transcribe/segment_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qb {
namespace {

TEST(IsAside, BracketedByMatchingFirstAndLastBytes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"(music)", true}, {"*laughs*", true}, {"[BLANK_AUDIO]", true}, {"*", true},
      {"(", false},      {"(x]", false},     {"[x)", false},          {"hello (there)", false},
      {"(a) b", false},  {"", false},
  };
  for (const auto& [text, aside] : cases) EXPECT_EQ(is_aside(text), aside) << text;
}

// " (music) " is dropped as an aside, which shows that segments are trimmed before the aside test
// runs.
TEST(JoinSegmentTexts, BuildsOneTrimmedLine) {
  struct Case {
    const char* name;
    std::vector<const char*> segments;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"word and stop", {" Hello", "  world.  "}, "Hello world."},
      {"asides dropped", {"(music)", " So", "*coughs*", "[BLANK_AUDIO]", " there"}, "So there"},
      {"lone asterisk dropped", {" *", "yes"}, "yes"},
      {"lone bracket kept", {"(", "yes"}, "( yes"},
      {"empty and blank dropped", {"", "   ", "ok"}, "ok"},
      {"null passed over", {nullptr, " fine"}, "fine"},
      {"nothing left", {" (music) "}, ""},
      {"invalid bytes replaced",
       {" bad\xFF"
        "byte"},
       "bad\xEF\xBF\xBD"
       "byte"},
      {"none", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(join_segment_texts(c.segments), c.expected) << c.name;
}

}  // namespace
}  // namespace qb
