/*
 * Tests the built-in tables of listed phrases and allowed words, and how an Overlay changes the
 * active list. tier_enabled decides each tier from the first switch the overlay gives for it;
 * without one, mild and strong are on and the other tiers are off. build_active_list keeps the
 * built-in entries of enabled tiers unless they are removed, adds the overlay's entries of enabled
 * tiers whose phrase is not already present, sorts the result longest first, and joins the allowed
 * words into one set.
 */
#include "matcher/word_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace qb {
namespace {

std::vector<std::string> phrases(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.phrase);
  return out;
}

// Returns entries.size() when the phrase is absent, and the tests use that value to mean "not
// found".
std::size_t index_of(const std::vector<Entry>& entries, std::string_view phrase) {
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const Entry& e) { return e.phrase == phrase; });
  return static_cast<std::size_t>(it - entries.begin());
}

TEST(BuiltinTables, TierCountsAndOrder) {
  const auto& words = builtin_words();
  ASSERT_EQ(words.size(), 82u);
  // counts is indexed by the tier's integer value. The default list of 70 = 26 + 44 and the 82
  // with blasphemy on show that indices 0 to 3 are mild, strong, blasphemy and slur.
  std::size_t counts[4] = {};
  for (const Entry& e : words) ++counts[static_cast<int>(e.tier)];
  EXPECT_EQ(counts[0], 26u);
  EXPECT_EQ(counts[1], 44u);
  EXPECT_EQ(counts[2], 12u);
  EXPECT_EQ(counts[3], 0u);
  // These checks fix the boundaries: indices 0 to 25 are mild, 26 to 69 strong, and 70 to 81
  // blasphemy.
  EXPECT_EQ(words.front().phrase, "damn");
  EXPECT_EQ(words[25].phrase, "friggin");
  EXPECT_EQ(words[26].phrase, "shit");
  EXPECT_EQ(words[69].phrase, "wank");
  EXPECT_EQ(words[70].phrase, "goddamn");
  EXPECT_EQ(words.back().phrase, "lord almighty");
  // Tiers come in code order: no entry of a lower tier after a higher one.
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end(),
                             [](const Entry& a, const Entry& b) { return a.tier < b.tier; }));
}

TEST(BuiltinTables, InfixOffOnlyForPhrasesWithSpacesAndTheFourteenShortWords) {
  const std::vector<std::string> no_infix = {"ass",  "git",  "arse",  "hell", "dick",
                                             "cock", "knob", "twit",  "crap", "piss",
                                             "damn", "wank", "minge", "bitch"};
  std::size_t off = 0;
  for (const Entry& e : builtin_words()) {
    bool listed = std::find(no_infix.begin(), no_infix.end(), e.phrase) != no_infix.end();
    bool spaced = e.phrase.find(' ') != std::string::npos;
    // infix is false exactly when a phrase is in the short list or contains a space, and true in
    // every other case.
    EXPECT_EQ(e.infix, !listed && !spaced) << e.phrase;
    if (!e.infix) ++off;
  }
  // 14 short words plus the phrases with spaces: "sod off", "son of a bitch"
  // and ten blasphemy phrases.
  EXPECT_EQ(off, 14u + 2u + 10u);
}

// The allowed table has 83 distinct entries in table order, and exactly one of them contains a
// space.
TEST(BuiltinTables, EightyThreeAllowedWordsInTableOrder) {
  auto allowed = builtin_allowed();
  ASSERT_EQ(allowed.size(), 83u);
  EXPECT_EQ(allowed.front(), "assassin");
  EXPECT_EQ(allowed[52], "shih tzu");
  EXPECT_EQ(allowed.back(), "quibbet");
  EXPECT_EQ(std::count_if(allowed.begin(), allowed.end(),
                          [](std::string_view t) { return t.find(' ') != t.npos; }),
            1);
  TextSet unique(allowed.begin(), allowed.end());
  EXPECT_EQ(unique.size(), 83u);
}

// When a tier has several switches only the first counts, so mild switched off and then on stays
// off. A tier with no switch keeps its default, which is why strong stays on.
TEST(TierEnabled, FirstSwitchOfATierDecidesElseMildAndStrongAreOn) {
  Overlay none;
  EXPECT_TRUE(tier_enabled(none, Tier::kMild));
  EXPECT_TRUE(tier_enabled(none, Tier::kStrong));
  EXPECT_FALSE(tier_enabled(none, Tier::kBlasphemy));
  EXPECT_FALSE(tier_enabled(none, Tier::kSlur));

  Overlay flipped;
  flipped.tiers = {{Tier::kMild, false}, {Tier::kSlur, true}, {Tier::kMild, true}};
  EXPECT_FALSE(tier_enabled(flipped, Tier::kMild));
  EXPECT_TRUE(tier_enabled(flipped, Tier::kSlur));
  EXPECT_TRUE(tier_enabled(flipped, Tier::kStrong));
}

// 70 = 26 mild + 44 strong. Longer phrases by byte length come first and ties are broken by byte
// comparison, so "git", one of the shortest and last in byte order, ends the list.
TEST(BuildActiveList, DefaultListIsMildAndStrongLongestFirst) {
  ActiveList active = build_active_list(Overlay{});
  ASSERT_EQ(active.words.size(), 70u);
  EXPECT_EQ(active.words[0].phrase, "son of a bitch");
  EXPECT_EQ(active.words[1].phrase, "motherfucker");
  EXPECT_EQ(active.allowed.size(), 83u);
  EXPECT_TRUE(
      std::is_sorted(active.words.begin(), active.words.end(), [](const Entry& a, const Entry& b) {
        if (a.phrase.size() != b.phrase.size()) {
          return a.phrase.size() > b.phrase.size();
        }
        return a.phrase < b.phrase;
      }));
  // Equal lengths sort by bytes.
  EXPECT_LT(index_of(active.words, "arse"), index_of(active.words, "berk"));
  EXPECT_LT(index_of(active.words, "berk"), index_of(active.words, "crap"));
  EXPECT_EQ(active.words.back().phrase, "git");
}

// The five longest phrases are 20, 16, 15, 14 and 14 bytes. The tie between "jesus h christ" and
// "son of a bitch" goes to 'j' before 's'. The overlay used is stored in the result.
TEST(BuildActiveList, BlasphemyOnGivesAllEightyTwo) {
  Overlay overlay;
  overlay.tiers = {{Tier::kBlasphemy, true}};
  ActiveList active = build_active_list(overlay);
  ASSERT_EQ(active.words.size(), 82u);
  std::vector<std::string> all = phrases(active.words);
  std::vector<std::string> head(all.begin(), all.begin() + 5);
  EXPECT_EQ(head,
            (std::vector<std::string>{"jesus fucking christ", "for christs sake", "christ almighty",
                                      "jesus h christ", "son of a bitch"}));
  EXPECT_EQ(active.overlay, overlay);
}

// Only the first mild switch (off) counts, which leaves the 44 strong entries.
TEST(BuildActiveList, FirstTierSwitchDecides) {
  Overlay overlay;
  overlay.tiers = {{Tier::kMild, false}, {Tier::kMild, true}};
  ActiveList active = build_active_list(overlay);
  EXPECT_EQ(active.words.size(), 44u);
  EXPECT_TRUE(std::none_of(active.words.begin(), active.words.end(),
                           [](const Entry& e) { return e.tier == Tier::kMild; }));
}

// With slur off, the added "tosspot" is dropped. removed applies only to built-in entries, so
// "numpty" is kept while the built-in "damn" goes: 70 − 1 + 1 = 70.
TEST(BuildActiveList, AddedEntriesFollowTheirTierAndIgnoreRemoved) {
  Overlay overlay;
  overlay.added = {{"tosspot", Tier::kSlur, true}, {"numpty", Tier::kMild, true}};
  overlay.removed = {"numpty", "damn"};
  ActiveList slur_off = build_active_list(overlay);
  EXPECT_EQ(index_of(slur_off.words, "tosspot"), slur_off.words.size());
  EXPECT_LT(index_of(slur_off.words, "numpty"), slur_off.words.size());
  EXPECT_EQ(index_of(slur_off.words, "damn"), slur_off.words.size());
  EXPECT_EQ(slur_off.words.size(), 70u);  // -damn +numpty

  overlay.tiers = {{Tier::kSlur, true}};
  ActiveList slur_on = build_active_list(overlay);
  EXPECT_LT(index_of(slur_on.words, "tosspot"), slur_on.words.size());
}

// The built-in "hell" (mild, infix off) beats an added entry with the same phrase, and between two
// added "numpty" entries the first one wins. Once "hell" is removed from the built-ins, the added
// entry takes its place.
TEST(BuildActiveList, BuiltInEntryWinsOverAnAddedOneOfTheSamePhrase) {
  Overlay overlay;
  overlay.added = {{"hell", Tier::kStrong, true},
                   {"numpty", Tier::kMild, true},
                   {"numpty", Tier::kStrong, false}};
  ActiveList active = build_active_list(overlay);
  auto count = [&](std::string_view phrase) {
    return std::count_if(active.words.begin(), active.words.end(),
                         [&](const Entry& e) { return e.phrase == phrase; });
  };
  EXPECT_EQ(count("hell"), 1);
  EXPECT_EQ(active.words[index_of(active.words, "hell")], (Entry{"hell", Tier::kMild, false}));
  EXPECT_EQ(count("numpty"), 1);
  EXPECT_EQ(active.words[index_of(active.words, "numpty")], (Entry{"numpty", Tier::kMild, true}));

  overlay.removed = {"hell"};
  ActiveList removed = build_active_list(overlay);
  EXPECT_EQ(removed.words[index_of(removed.words, "hell")], (Entry{"hell", Tier::kStrong, true}));
}

// The size is 84 rather than 85, so one of the two added words is already among the 83 built-in
// ones and is counted once.
TEST(BuildActiveList, AllowSetJoinsBuiltInAndUserWords) {
  Overlay overlay;
  overlay.allowed = {"hello", "scunthorpes"};
  ActiveList active = build_active_list(overlay);
  EXPECT_EQ(active.allowed.size(), 84u);
  EXPECT_TRUE(active.allowed.contains("scunthorpes"));
  EXPECT_TRUE(active.allowed.contains("shih tzu"));
}

}  // namespace
}  // namespace qb
