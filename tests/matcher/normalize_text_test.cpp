/*
 * Checks normalize_text, which turns message text into the form the matcher searches. It also
 * records, for each code point of the result, the source byte where that code point came from.
 * Letters are lower-cased, and symbols, punctuation, controls and ill-formed bytes each act as a
 * separator. A run of separators becomes one space; there is none at the start, and at most one at
 * the end. Apostrophes are dropped, and a run of three or more of the same character is cut to its
 * first. source_len keeps the byte length of the source.
 */
#include "matcher/normalize_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qb {
namespace {

struct Case {
  const char* name;
  std::string source;
  std::string text;
  std::vector<std::size_t> offsets;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name << ": \"" << c.source << '"';
}

class NormalizeText : public testing::TestWithParam<Case> {};

TEST_P(NormalizeText, TextAndSourceOffsets) {
  const Case& c = GetParam();
  NormalizedText n = normalize_text(c.source);
  EXPECT_EQ(n.text, c.text);
  EXPECT_EQ(n.offsets, c.offsets);
  EXPECT_EQ(n.source_len, c.source.size());
}

// In the first case, "!!" becomes one space mapped to byte 4. The dropped apostrophe shifts "s" to
// byte 12, and "sooo" keeps only its first o, at 15.
INSTANTIATE_TEST_SUITE_P(
    Rules, NormalizeText,
    testing::Values(Case{"punctuation_apostrophe_and_run",
                         "Damn!! That's sooo shitty",
                         "damn thats so shitty",
                         {0, 1, 2, 3, 4, 7, 8, 9, 10, 12, 13, 14, 15, 18, 19, 20, 21, 22, 23, 24}},
                    Case{"drawn_out_letter_keeps_the_first", "fuuuuck", "fuck", {0, 1, 5, 6}},
                    Case{"pair_stays", "hello", "hello", {0, 1, 2, 3, 4}},
                    Case{"three_become_one", "helllo", "helo", {0, 1, 2, 5}},
                    Case{"separator_ends_a_run", "aa aa", "aa aa", {0, 1, 2, 3, 4}},
                    Case{"apostrophe_does_not_end_a_run", "ii'i", "i", {0}},
                    Case{"curly_apostrophe_dropped", "Don\u2019t", "dont", {0, 1, 2, 6}},
                    Case{"no_leading_space_one_trailing", "  end. !", "end ", {2, 3, 4, 5}},
                    Case{"digits_collapse_like_letters", "1000", "10", {0, 1}},
                    Case{"multibyte_letter_lowercased", "\u00C0B d", "\u00E0b d", {0, 2, 3, 4}},
                    Case{"multibyte_separator", "a\u2014b", "a b", {0, 1, 4}},
                    Case{"dotted_capital_i_first_of_its_mapping", "\u0130x", "ix", {0, 2}},
                    Case{"kelvin_sign_to_ascii_k", "\u212Anob", "knob", {0, 3, 4, 5}},
                    Case{"letter_and_other_numbers_kept", "\u216B\u00B2", "\u217B\u00B2", {0, 3}},
                    Case{"other_scripts_kept", "\u4E2D\u6587", "\u4E2D\u6587", {0, 3}},
                    Case{"symbols_separate", "a\U0001F600b", "a b", {0, 1, 5}},
                    Case{"control_characters_separate", "a\tb\nc", "a b c", {0, 1, 2, 3, 4}},
                    Case{"ill_formed_byte_separates",
                         "a\xFF"
                         "b",
                         "a b",
                         {0, 1, 2}},
                    Case{"truncated_sequence_separates", "ab\xE2\x80", "ab ", {0, 1, 2}},
                    Case{"empty", "", "", {}}, Case{"only_punctuation", "?! ...", "", {}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Straight, curly and missing apostrophes all give "dont", so each spelling meets the same list
// entry.
TEST(NormalizeText, ApostropheFormsNormaliseAlike) {
  EXPECT_EQ(normalize_text("don't").text, "dont");
  EXPECT_EQ(normalize_text("Don\u2019t").text, "dont");
  EXPECT_EQ(normalize_text("dont").text, "dont");
}

}  // namespace
}  // namespace qb
