#include "transcribe/segment_text.h"
#include "lib/unicode_trim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qb {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(ToValidUtf8, ReplacesEachMaximalIllFormedSubpartOnce) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain words", "plain words"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + kFffd + "b"},
      {"\xE2\x82"
       "a",
       kFffd + "a"},                                        // truncated three-byte sequence
      {"\xF0\x9F\x98", kFffd},                              // truncated at the end
      {"\xC0\x80", kFffd + kFffd},                          // overlong: no valid prefix
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // a UTF-16 surrogate
      {"\x80\x80", kFffd + kFffd},                          // lone continuation bytes
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(to_valid_utf8(input), expected) << input;
}

TEST(TrimUnicodeSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  hello world \n", "hello world"},
      {"\xC2\xA0\xE2\x80\x83word\xE3\x80\x80", "word"},  // no-break, em and ideographic spaces
      {"\t\r\n\v\f", ""},
      {"", ""},
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},  // zero-width space is not white space
      {"a  b", "a  b"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(trim_unicode_white_space(input), expected) << input;
}

TEST(IsAside, BracketedByMatchingFirstAndLastBytes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"(music)", true}, {"*laughs*", true}, {"[BLANK_AUDIO]", true}, {"*", true},
      {"(", false},      {"(x]", false},     {"[x)", false},          {"hello (there)", false},
      {"(a) b", false},  {"", false},
  };
  for (const auto& [text, aside] : cases) EXPECT_EQ(is_aside(text), aside) << text;
}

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
