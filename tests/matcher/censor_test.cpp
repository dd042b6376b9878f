/*
 * Checks censor_word in both styles against a table of phrases. Initial style keeps the first
 * character of each word and stars every other character, one star per code point. Vowel style
 * stars only lower-case ASCII vowels and keeps everything else, so "shitty" becomes "sh*tty".
 */
#include "matcher/censor.h"

#include <gtest/gtest.h>

#include <string>

#include "support/case_name.h"

namespace qb {
namespace {

// One phrase with its expected output in each style.
struct Case {
  std::string phrase;
  std::string initial;
  std::string vowels;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << '"' << c.phrase << "\" -> \"" << c.initial << "\" / \"" << c.vowels << '"';
}

class CensorWord : public testing::TestWithParam<Case> {};

TEST_P(CensorWord, BothStyles) {
  const Case& c = GetParam();
  EXPECT_EQ(censor_word(c.phrase, CensorStyle::kInitial), c.initial) << c.phrase;
  EXPECT_EQ(censor_word(c.phrase, CensorStyle::kVowels), c.vowels) << c.phrase;
}

// Each instance is named by case_name from the phrase. The empty phrase must come back empty in
// both styles.
INSTANTIATE_TEST_SUITE_P(
    Examples, CensorWord,
    testing::Values(Case{"shit", "s***", "sh*t"},
                    Case{"son of a bitch", "s** o* a b****", "s*n *f * b*tch"},
                    Case{"damn", "d***", "d*mn"}, Case{"shitty", "s*****", "sh*tty"},
                    // No vowel: first character kept over the whole phrase, spaces stay.
                    Case{"pfft", "p***", "p***"}, Case{"pfft hmm", "p*** h**", "p*** ***"},
                    // Only lower-case ASCII vowels count; other scripts are one star each.
                    Case{"ABE", "A**", "A**"}, Case{"caf\u00E9 ole", "c*** o**", "c*f\u00E9 *l*"},
                    Case{"\u00FCber", "\u00FC***", "\u00FCb*r"}, Case{"x", "x", "x"},
                    Case{"", "", ""}),
    [](const testing::TestParamInfo<Case>& info) { return test::case_name(info.param.phrase); });

}  // namespace
}  // namespace qb
