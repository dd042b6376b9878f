/*
 * Checks that top_three_of keeps at most three phrases, largest count first with ties in byte
 * order, and censors each in the chosen style. It also checks that write_top_field writes the rows
 * as a JSON array field.
 */
#include "stats/top_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qb {
namespace {

using Counts = std::map<std::string, std::uint32_t>;

// shoot leads with 3; damn and hell tie at 2 and go in the order of their first bytes, and crap
// comes fourth and is dropped.
TEST(TopThree, LargestCountsFirstTiesByPhraseBytes) {
  const Counts counts = {{"hell", 2}, {"damn", 2}, {"crap", 1}, {"shoot", 3}};
  EXPECT_EQ(top_three_of(counts, CensorStyle::kInitial),
            (std::vector<TopEntry>{{"s****", 3}, {"d***", 2}, {"h***", 2}}));
}

TEST(TopThree, TiesCompareBytesNotLettersAndFewerPhrasesGiveFewerRows) {
  // Upper-case sorts before lower-case, and a multi-byte letter after both.
  const Counts counts = {{"\xC3\xA9t", 1}, {"bz", 1}, {"Bz", 1}};
  EXPECT_EQ(top_three_of(counts, CensorStyle::kInitial),
            (std::vector<TopEntry>{{"B*", 1}, {"b*", 1}, {"\xC3\xA9*", 1}}));
  EXPECT_EQ(top_three_of(Counts{{"damn", 1}}, CensorStyle::kVowels),
            (std::vector<TopEntry>{{"d*mn", 1}}));
  EXPECT_TRUE(top_three_of(Counts{}, CensorStyle::kInitial).empty());
}

TEST(WriteTopField, WritesTheRowsInOrderAndAnEmptyListAsAnEmptyArray) {
  json::Writer writer;
  writer.begin_object();
  // The quote inside the second phrase must come out escaped, and the empty list must come out as
  // [].
  write_top_field(writer, "top", std::vector<TopEntry>{{"d***", 2}, {"h\"l", 1}});
  write_top_field(writer, "none", {});
  writer.end_object();
  EXPECT_EQ(writer.text(),
            R"({"top":[{"censored":"d***","count":2},{"censored":"h\"l","count":1}],"none":[]})");
}

}  // namespace
}  // namespace qb
