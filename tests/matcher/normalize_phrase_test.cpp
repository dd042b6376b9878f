/*
 * Checks normalize_phrase, which turns what a user typed into the stored form of a phrase. The
 * output is trimmed and lower-cased, and inner runs of spaces become one space. Hyphens, full
 * stops, tabs, curly apostrophes and letters such as é are dropped, while a straight apostrophe
 * and repeated letters are kept. Refusals return one of two fixed messages.
 */
#include "matcher/normalize_phrase.h"

#include <gtest/gtest.h>

#include <string>

#include "support/case_name.h"

namespace qb {
namespace {

// The text as typed, and the form it must normalise to.
struct Case {
  std::string typed;
  std::string normalized;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << '"' << c.typed << "\" -> \"" << c.normalized << '"';
}

class NormalizePhrase : public testing::TestWithParam<Case> {};

TEST_P(NormalizePhrase, Accepts) {
  auto result = normalize_phrase(GetParam().typed);
  ASSERT_TRUE(result) << result.error().outermost();
  EXPECT_EQ(*result, GetParam().normalized);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, NormalizePhrase,
    testing::Values(Case{"  Son-Of-A-Bitch  ", "sonofabitch"},
                    Case{"Jesus H. Christ", "jesus h christ"}, Case{"Bloody   Hell", "bloody hell"},
                    Case{"\u00A0\u2003tosspot\u3000", "tosspot"}, Case{"don't", "don't"},
                    Case{"don\u2019t", "dont"}, Case{"caf\u00E9 ole", "caf ole"},
                    Case{"\u212Anob", "knob"}, Case{"\u0130t", "it"}, Case{"tab\tbed", "tabbed"},
                    Case{"shiiit", "shiiit"}, Case{"ab", "ab"},
                    Case{std::string(40, 'q'), std::string(40, 'q')}),
    [](const testing::TestParamInfo<Case>& info) { return test::case_name(info.param.typed); });

struct Refused {
  std::string typed;
  std::string error;
};

void PrintTo(const Refused& c, std::ostream* os) {
  *os << '"' << c.typed << "\" refused";
}

class NormalizePhraseRefuses : public testing::TestWithParam<Refused> {};

TEST_P(NormalizePhraseRefuses, WithTheUsersText) {
  auto result = normalize_phrase(GetParam().typed);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(), GetParam().error);
}

// The same texts that add_word and allow_word pass back for a refused phrase.
constexpr const char* kTooShort = "That's too short to match anything useful.";
constexpr const char* kTooLong = "That's longer than anything you'd say by accident.";

INSTANTIATE_TEST_SUITE_P(
    Examples, NormalizePhraseRefuses,
    testing::Values(Refused{"x", kTooShort}, Refused{"", kTooShort}, Refused{"  a  ", kTooShort},
                    Refused{"12345", kTooShort}, Refused{"\u00E9\u00E9\u00E9", kTooShort},
                    Refused{std::string(41, 'q'), kTooLong},
                    Refused{std::string(20, 'q') + " " + std::string(20, 'q'), kTooLong}),
    [](const testing::TestParamInfo<Refused>& info) { return test::case_name(info.param.typed); });

}  // namespace
}  // namespace qb
