/*
 * Tests find_matches on the built-in list and on small hand-made lists, along with two of the
 * helpers it uses, find_phrase and protected_spans. Text is normalised before searching, but each
 * match reports byte offsets into the original text. The table cases compare only phrase and span,
 * through Expected. The remaining tests cover tier and censored form, cut endings and their
 * minimum lengths, the infix limit, allowed words and phrases, and how overlapping phrases are
 * settled.
 */
#include "matcher/matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matcher/normalize_text.h"
#include "matcher/unicode_text.h"

namespace qb {
namespace {

// start and end are byte offsets into the original text, with end exclusive. In "Damn!! That's
// sooo shitty", "shitty" runs from 19 to 25.
struct Expected {
  std::string phrase;
  std::size_t start;
  std::size_t end;
};

struct Case {
  const char* name;
  std::string text;
  std::vector<Expected> matches;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name << ": \"" << c.text << '"';
}

// Drops the censored form and tier so that table rows state only phrase and span.
std::vector<Expected> simplify(const std::vector<Match>& matches) {
  std::vector<Expected> out;
  for (const Match& m : matches) out.push_back({m.phrase, m.start, m.end});
  return out;
}

bool operator==(const Expected& a, const Expected& b) {
  return a.phrase == b.phrase && a.start == b.start && a.end == b.end;
}

void PrintTo(const Expected& e, std::ostream* os) {
  *os << "{" << e.phrase << ", " << e.start << ", " << e.end << "}";
}

// The default list: mild and strong with the built-in allowed words.
class DefaultList : public testing::TestWithParam<Case> {
 protected:
  // An empty overlay gives the built-in list, with blasphemy off.
  ActiveList active = build_active_list(Overlay{});
};

TEST_P(DefaultList, Finds) {
  const Case& c = GetParam();
  auto found = find_matches(active.words, active.allowed, CensorStyle::kInitial, c.text);
  EXPECT_EQ(simplify(found), c.matches) << c.text;
}

// Spans are in source bytes even when normalising shortened the word. "fuuuuuck" is 8 bytes, so it
// spans 0 to 8. The em dash takes 3 bytes, so "shit" starts at 7. The Kelvin sign takes 3 bytes,
// so "knob" ends at 6.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, DefaultList,
    testing::Values(
        Case{"punctuation_and_run",
             "Damn!! That's sooo shitty",
             {{"damn", 0, 4}, {"shitty", 19, 25}}},
        Case{"phrase_beats_the_word_inside_it", "son of a bitch", {{"son of a bitch", 0, 14}}},
        Case{"punctuation_between_phrase_words", "son-of-a-bitch!", {{"son of a bitch", 0, 14}}},
        Case{"phrase_only_on_whole_words", "mason of a bitchy", {{"bitch", 11, 17}}},
        Case{"allowed_words", "hello shell assassin class", {}},
        Case{"cut_form_of_an_allowed_word_still_counts", "hells", {{"hell", 0, 5}}},
        Case{"no_infix_no_cut_form", "classes", {}},
        Case{"infix_within_seven_bytes", "shitstorm", {{"shit", 0, 9}}},
        Case{"infix_too_long", "unfuckingbelievable", {}},
        Case{"longest_fitting_entry", "bullshitting", {{"bullshit", 0, 12}}},
        Case{"cut_form_prefers_the_longer_entry", "fuckers", {{"fucker", 0, 7}}},
        Case{"infix_of_a_cut_entry", "motherfucking", {{"fucking", 0, 13}}},
        Case{"drawn_out_letters", "fuuuuuck!", {{"fuck", 0, 8}}},
        Case{"drawn_out_to_nothing", "helllll", {}},
        Case{"apostrophe_inside_the_caught_word", "shiiit's bad", {{"shit", 0, 8}}},
        Case{"curly_apostrophe_at_the_end", "bitch\u2019 off", {{"bitch", 0, 8}}},
        Case{"digits_hold_an_infix", "shit2 sh1t 1000", {{"shit", 0, 5}}},
        Case{"overlapping_words_both_kept_when_apart",
             "damn damn",
             {{"damn", 0, 4}, {"damn", 5, 9}}},
        Case{"multibyte_separator_offsets", "Damn\u2014shit", {{"damn", 0, 4}, {"shit", 7, 11}}},
        Case{"multibyte_letter_before", "caf\u00E9 damn", {{"damn", 6, 10}}},
        Case{"kelvin_sign_lowercases_to_k", "\u212Anob", {{"knob", 0, 6}}},
        Case{"accented_word_is_another_word", "f\u00FCck", {}},
        Case{"three_bytes_only_itself", "ass git", {{"ass", 0, 3}, {"git", 4, 7}}},
        Case{"blasphemy_off_by_default", "oh my god", {}}, Case{"empty", "", {}},
        Case{"only_punctuation", "?! ...", {}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The same two matches come back in both styles, differing only in the censored form. Each carries
// the tier of its entry.
TEST(FindMatches, RecordsTierAndCensoredFormInTheGivenStyle) {
  ActiveList active = build_active_list(Overlay{});
  const std::string text = "Damn!! That's sooo shitty";
  auto initial = find_matches(active.words, active.allowed, CensorStyle::kInitial, text);
  EXPECT_EQ(initial, (std::vector<Match>{{"damn", "d***", 0, 4, Tier::kMild},
                                         {"shitty", "s*****", 19, 25, Tier::kStrong}}));
  auto vowels = find_matches(active.words, active.allowed, CensorStyle::kVowels, text);
  EXPECT_EQ(vowels, (std::vector<Match>{{"damn", "d*mn", 0, 4, Tier::kMild},
                                        {"shitty", "sh*tty", 19, 25, Tier::kStrong}}));
}

// Every ending of the cut table, each at the shortest word it applies to and
// one byte under it, against a list with no infix to blur the result.
TEST(FindMatches, CutFormsAndTheirLengthLimits) {
  // Entries of 4, 3 and 2 bytes, none with infix. Each ending requires a minimum word length, so
  // "bonk" and "zap" meet every limit and "qu" misses each by one byte. "bonkish" has no listed
  // ending, and a bare "qu" still matches itself.
  std::vector<Entry> words = {
      {"bonk", Tier::kMild, false}, {"zap", Tier::kMild, false}, {"qu", Tier::kMild, false}};
  struct Row {
    std::string word;
    std::string phrase;  // empty: no match
  };
  const std::vector<Row> rows = {
      {"bonkings", "bonk"}, {"zapings", "zap"}, {"quings", ""},  // ings: at least 7
      {"bonking", "bonk"},  {"zaping", "zap"},  {"quing", ""},   // ing: at least 6
      {"bonkers", "bonk"},  {"zapers", "zap"},  {"quers", ""},   // ers: at least 6
      {"bonker", "bonk"},   {"zaper", "zap"},   {"quer", ""},    // er: at least 5
      {"bonkies", "bonk"},  {"zapies", "zap"},  {"quies", ""},   // ies: at least 6
      {"bonked", "bonk"},   {"zaped", "zap"},   {"qued", ""},    // ed: at least 5
      {"bonkes", "bonk"},   {"zapes", "zap"},   {"ques", ""},    // es: at least 5
      {"bonkin", "bonk"},   {"zapin", "zap"},   {"quin", ""},    // in: at least 5
      {"bonks", "bonk"},    {"zaps", "zap"},    {"qus", ""},     // s: at least 4
      {"bonky", "bonk"},    {"zapy", "zap"},    {"quy", ""},     // y: at least 4
      {"bonkish", ""},      {"qu", "qu"},
  };
  for (const Row& row : rows) {
    auto found = find_matches(words, TextSet{}, CensorStyle::kInitial, row.word);
    if (row.phrase.empty()) {
      // gtest evaluates the streamed message only when the check fails, that is when found is not
      // empty, so front() is safe here.
      EXPECT_TRUE(found.empty()) << row.word << " gave " << found.front().phrase;
    } else {
      ASSERT_EQ(found.size(), 1u) << row.word;
      EXPECT_EQ(found[0].phrase, row.phrase) << row.word;
    }
  }
}

TEST(FindMatches, InfixLimitIsSevenBytesOnTheWordItself) {
  std::vector<Entry> words = {{"shit", Tier::kStrong, true}};
  auto caught = [&](std::string_view text) {
    return !find_matches(words, TextSet{}, CensorStyle::kInitial, text).empty();
  };
  EXPECT_TRUE(caught("shitabcdefg"));    // 11 bytes: 4 + 7
  EXPECT_FALSE(caught("shitabcdefgh"));  // 12 bytes
  // The entry may also sit at the end of the word.
  EXPECT_TRUE(caught("abcdefgshit"));
  // The cut form "abcdefgshit" would fit, but the infix test never uses cut forms.
  EXPECT_FALSE(caught("abcdefgshits"));
}

// A user-allowed "hell" protects "hell" and "Hell!", which normalises to the same word. "hells" is
// still caught through its trailing s.
TEST(FindMatches, AllowedWordStopsOnlyThatExactWord) {
  Overlay overlay;
  overlay.allowed = {"hell"};
  ActiveList active = build_active_list(overlay);
  auto phrases_in = [&](std::string_view text) {
    std::vector<std::string> out;
    for (const Match& m : find_matches(active.words, active.allowed, CensorStyle::kInitial, text)) {
      out.push_back(m.phrase);
    }
    return out;
  };
  EXPECT_TRUE(phrases_in("hell").empty());
  EXPECT_TRUE(phrases_in("Hell!").empty());
  EXPECT_EQ(phrases_in("hells"), std::vector<std::string>{"hell"});
}

// The allowed phrase protects only its own span. The later lone "pissed" is caught at bytes 26 to
// 32.
TEST(FindMatches, AllowedPhraseProtectsItsWordsOnly) {
  Overlay overlay;
  overlay.allowed = {"pissed off"};
  ActiveList active = build_active_list(overlay);
  auto found = find_matches(active.words, active.allowed, CensorStyle::kInitial,
                            "he was pissed off, really pissed");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].phrase, "pissed");
  EXPECT_EQ(found[0].start, 26u);
  EXPECT_EQ(found[0].end, 32u);
}

TEST(FindMatches, BlasphemyPhrasesWholeWordsAndOverlap) {
  Overlay overlay;
  // Blasphemy is switched on for this test only, through a tier switch in the overlay.
  overlay.tiers = {{Tier::kBlasphemy, true}};
  ActiveList active = build_active_list(overlay);
  auto found = [&](std::string_view text) {
    return simplify(find_matches(active.words, active.allowed, CensorStyle::kInitial, text));
  };
  EXPECT_TRUE(found("oh my goddess").empty());
  EXPECT_EQ(found("Oh my God!"), (std::vector<Expected>{{"oh my god", 0, 9}}));
  // The word "shit" inside the phrase overlaps it and is dropped.
  EXPECT_EQ(found("holy shit"), (std::vector<Expected>{{"holy shit", 0, 9}}));
  // Overlapping phrases: the one that starts first wins, the other is dropped.
  EXPECT_EQ(found("jesus christ almighty"), (std::vector<Expected>{{"jesus christ", 0, 12}}));
  // The whole phrase is reported once. The strong word inside it is dropped, as with "holy shit".
  EXPECT_EQ(found("jesus fucking christ"),
            (std::vector<Expected>{{"jesus fucking christ", 0, 20}}));
}

TEST(FindMatches, EntriesThatCanNeverFit) {
  // The normalised text holds no apostrophe, no upper case and no run of three.
  std::vector<Entry> words = {
      {"don't", Tier::kMild, false}, {"shiiit", Tier::kMild, false}, {"Damn", Tier::kMild, false}};
  EXPECT_TRUE(find_matches(words, TextSet{}, CensorStyle::kInitial, "don't shiiit Damn").empty());
  // An empty list finds nothing.
  EXPECT_TRUE(find_matches({}, TextSet{}, CensorStyle::kInitial, "anything at all").empty());
}

// Spans count code points in the u32string, not bytes: "été été" gives 0 to 3 and 4 to 7. A match
// must start and end on word boundaries. Scanning resumes after each match, so "a a a" yields only
// one "a a". An empty or over-long phrase finds nothing.
TEST(FindPhrase, WholeWordsLeftToRightWithoutOverlap) {
  std::u32string chars = U"a b a b";
  EXPECT_EQ(find_phrase(chars, "a b"), (std::vector<Span>{{0, 3}, {4, 7}}));
  EXPECT_EQ(find_phrase(U"a a a", "a a"), (std::vector<Span>{{0, 3}}));
  EXPECT_TRUE(find_phrase(U"ab c", "b c").empty());
  EXPECT_TRUE(find_phrase(U"a bc", "a b").empty());
  EXPECT_TRUE(find_phrase(U"ab", "").empty());
  EXPECT_TRUE(find_phrase(U"ab", "abc").empty());
  EXPECT_EQ(find_phrase(U"\u00E9t\u00E9 \u00E9t\u00E9", "\u00E9t\u00E9"),
            (std::vector<Span>{{0, 3}, {4, 7}}));
}

// Only allowed texts that contain a space produce spans; "hello" gives none. Spans are code-point
// indices into the normalised text "shih tzu pissed off hello", listed in set order, so "pissed
// off" comes before "shih tzu".
TEST(ProtectedSpans, OnlyAllowedTextsWithSpacesInSetOrder) {
  TextSet allowed = {"hello", "pissed off", "shih tzu"};
  std::u32string chars = decode_utf8(normalize_text("Shih-Tzu: pissed off. Hello").text);
  EXPECT_EQ(protected_spans(allowed, chars), (std::vector<Span>{{9, 19}, {0, 8}}));
}

}  // namespace
}  // namespace qb
