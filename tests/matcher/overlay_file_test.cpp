/*
 * Tests how the overlay file, which holds a user's changes to the word list, is parsed, read from
 * a data folder, saved back and laid out as text. parse_overlay_file turns the bytes into an
 * optional Overlay and gives up on the whole file if any rule is broken. read_overlay wraps the
 * parser and sets a flag when a file exists but does not parse. save_overlay uses that flag to
 * move the unparsed file aside once before it writes. overlay_file_text writes a fixed layout that
 * parses back to the same overlay.
 */
#include "matcher/overlay_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qb {
namespace {

TEST(OverlayFile, ReadsEveryMember) {
  // The input includes what the parser tolerates: an unknown "note" key inside an entry, an
  // unknown top-level "comment" member whose own keys repeat, a removed word given twice, and a
  // tier switched more than once.
  auto overlay = parse_overlay_file(R"({
    "added": [{"phrase": "tosspot", "tier": "strong", "infix": true, "note": 1},
              {"phrase": "bloody hell", "tier": "mild", "infix": false}],
    "removed": ["damn", "crap", "damn"],
    "allowed": ["pissed off"],
    "tiers": [["blasphemy", true], ["slur", false], ["blasphemy", false]],
    "comment": {"any": ["thing"], "any": null}
  } )");
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->added, (std::vector<Entry>{{"tosspot", Tier::kStrong, true},
                                                {"bloody hell", Tier::kMild, false}}));
  // removed is a set, so the duplicate "damn" collapses into one member.
  EXPECT_EQ(overlay->removed, (TextSet{"crap", "damn"}));
  EXPECT_EQ(overlay->allowed, (TextSet{"pissed off"}));
  // tiers stays a list in file order with the repeats kept, because tier_enabled later reads only
  // the first switch of each tier.
  EXPECT_EQ(overlay->tiers,
            (std::vector<TierSwitch>{
                {Tier::kBlasphemy, true}, {Tier::kSlur, false}, {Tier::kBlasphemy, false}}));
}

TEST(OverlayFile, MissingMembersAreEmpty) {
  // An empty object parses to a default Overlay with every member empty, and a file with only some
  // members fills in the rest as empty.
  EXPECT_EQ(parse_overlay_file("{}"), Overlay{});
  auto only_tiers = parse_overlay_file(R"({"tiers": [["mild", false]]})");
  ASSERT_TRUE(only_tiers);
  EXPECT_TRUE(only_tiers->added.empty());
  EXPECT_EQ(only_tiers->tiers.size(), 1u);
}

// One rejected input: name labels the test instance and bytes is what the parser is given.
struct Unusable {
  const char* name;
  const char* bytes;
};

// gtest prints a parameter through PrintTo, so failure output shows only the case name and not the
// raw bytes.
void PrintTo(const Unusable& c, std::ostream* os) {
  *os << c.name;
}

class OverlayFileUnusable : public testing::TestWithParam<Unusable> {};

// Each of these inputs yields nullopt rather than a partly filled overlay.
TEST_P(OverlayFileUnusable, SetsTheWholeFileAside) {
  EXPECT_EQ(parse_overlay_file(GetParam().bytes), std::nullopt);
}

// The cases cover repeated top-level keys, a trailing comma, entries with a missing, repeated or
// wrongly typed key, tier names that are matched case-sensitively and only as plain strings, tier
// pairs that must have exactly two elements with the string first, members of the wrong type, a
// root that is not an object, extra text after the value, and empty or truncated input. The lambda
// names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Rules, OverlayFileUnusable,
    testing::Values(
        Unusable{"added_twice", R"({"added": [], "added": []})"},
        Unusable{"tiers_twice", R"({"tiers": [], "removed": [], "tiers": []})"},
        Unusable{"trailing_comma", R"({"removed": ["damn"],})"},
        Unusable{"entry_without_infix", R"({"added": [{"phrase": "x", "tier": "mild"}]})"},
        Unusable{"entry_key_twice",
                 R"({"added": [{"phrase": "x", "tier": "mild", "infix": true, "infix": true}]})"},
        Unusable{"entry_phrase_not_text",
                 R"({"added": [{"phrase": 5, "tier": "mild", "infix": true}]})"},
        Unusable{"entry_infix_not_bool",
                 R"({"added": [{"phrase": "x", "tier": "mild", "infix": 1}]})"},
        Unusable{"tier_capitalised",
                 R"({"added": [{"phrase": "x", "tier": "Mild", "infix": true}]})"},
        Unusable{"tier_object_form", R"({"tiers": [[{"mild": null}, true]]})"},
        Unusable{"pair_of_three", R"({"tiers": [["mild", true, false]]})"},
        Unusable{"pair_of_one", R"({"tiers": [["mild"]]})"},
        Unusable{"pair_bool_first", R"({"tiers": [[true, "mild"]]})"},
        Unusable{"removed_null", R"({"removed": null})"},
        Unusable{"allowed_number_inside", R"({"allowed": ["ok", 3]})"},
        Unusable{"added_object", R"({"added": {}})"},
        Unusable{"not_an_object", R"([[], [], [], []])"}, Unusable{"trailing_text", R"({} x)"},
        Unusable{"two_values", R"({} {})"}, Unusable{"byte_order_mark", "\xEF\xBB\xBF{}"},
        Unusable{"invalid_utf8", "{\"removed\": [\"\xFF\"]}"}, Unusable{"empty", ""},
        Unusable{"truncated", R"({"removed": ["damn")"}),
    [](const testing::TestParamInfo<Unusable>& info) { return std::string(info.param.name); });

// read_overlay returns an empty Overlay both for a missing wordlist.json and for one that does not
// parse. The flag tells these cases apart, every call overwrites it, and the damaged file's bytes
// are left untouched.
TEST(OverlayFile, ReadOverlayGivesEmptyForMissingOrDamagedAndLeavesTheFile) {
  test::TempDir dir;
  bool unread = true;
  // unread starts as true, which shows that a missing file resets it to false.
  EXPECT_EQ(read_overlay(dir.path(), unread), Overlay{});
  EXPECT_FALSE(unread) << "a missing file has nothing to keep";

  test::write_file(dir / "wordlist.json", R"({"removed": ["damn"],})");
  EXPECT_EQ(read_overlay(dir.path(), unread), Overlay{});
  EXPECT_TRUE(unread) << "a damaged file is kept at the first save";
  EXPECT_EQ(test::read_file(dir / "wordlist.json"), R"({"removed": ["damn"],})");

  test::write_file(dir / "wordlist.json", R"({"removed": ["damn"]})");
  EXPECT_EQ(read_overlay(dir.path(), unread).removed, (TextSet{"damn"}));
  EXPECT_FALSE(unread);
}

// The flag records only what the start-up read saw. When it is set, save_overlay renames whatever
// stands at wordlist.json to wordlist.json.damaged, even if the file was mended in the meantime,
// and then clears the flag so that later saves overwrite the file in place.
TEST(OverlayFile, SaveOverlayKeepsWhatDidNotReadAtStartOnce) {
  test::TempDir dir;
  // This entry lacks "tier" and "infix", so the file is rejected.
  const std::string damaged = R"({"added": [{"phrase": "numpty"}]})";
  test::write_file(dir / "wordlist.json", damaged);
  bool unread = false;
  ASSERT_EQ(read_overlay(dir.path(), unread), Overlay{});
  // Mended by hand meanwhile: what start-up saw decides.
  test::write_file(dir / "wordlist.json", "{}");
  Overlay overlay;
  overlay.allowed = {"numpty"};
  ASSERT_TRUE(save_overlay(dir.path(), overlay, unread));
  EXPECT_FALSE(unread);
  // The copy set aside holds the hand-mended "{}", which shows that the rename does not check the
  // file again.
  EXPECT_EQ(test::read_file(dir / "wordlist.json.damaged"), "{}");
  EXPECT_EQ(test::read_file(dir / "wordlist.json"), overlay_file_text(overlay));

  // Because the flag is now clear, a file damaged after start-up is overwritten and no second copy
  // is set aside.
  test::write_file(dir / "wordlist.json", damaged);  // damaged after the start: replaced
  ASSERT_TRUE(save_overlay(dir.path(), overlay, unread));
  EXPECT_FALSE(std::filesystem::exists(dir / "wordlist.json.damaged-2"));
  EXPECT_EQ(test::read_file(dir / "wordlist.json"), overlay_file_text(overlay));
}

// Even an empty overlay writes all four members in a fixed order, with a two-space indent and no
// final newline.
TEST(OverlayFile, EmptyOverlayLayout) {
  EXPECT_EQ(overlay_file_text(Overlay{}),
            "{\n"
            "  \"added\": [],\n"
            "  \"removed\": [],\n"
            "  \"allowed\": [],\n"
            "  \"tiers\": []\n"
            "}");
}

// Each object field and each array element goes on its own line, quotes inside phrases are
// escaped, removed comes out sorted ({"hell", "damn"} is written as "damn", "hell"), and tiers
// keeps its list order.
TEST(OverlayFile, FullLayoutOneElementPerLineAndReadsBack) {
  Overlay overlay;
  overlay.added = {{"tosspot", Tier::kStrong, true}, {"say \"no\"", Tier::kSlur, false}};
  overlay.removed = {"hell", "damn"};
  overlay.allowed = {"pissed off"};
  overlay.tiers = {{Tier::kBlasphemy, true}, {Tier::kMild, false}};
  std::string text = overlay_file_text(overlay);
  EXPECT_EQ(text,
            "{\n"
            "  \"added\": [\n"
            "    {\n"
            "      \"phrase\": \"tosspot\",\n"
            "      \"tier\": \"strong\",\n"
            "      \"infix\": true\n"
            "    },\n"
            "    {\n"
            "      \"phrase\": \"say \\\"no\\\"\",\n"
            "      \"tier\": \"slur\",\n"
            "      \"infix\": false\n"
            "    }\n"
            "  ],\n"
            "  \"removed\": [\n"
            "    \"damn\",\n"
            "    \"hell\"\n"
            "  ],\n"
            "  \"allowed\": [\n"
            "    \"pissed off\"\n"
            "  ],\n"
            "  \"tiers\": [\n"
            "    [\n"
            "      \"blasphemy\",\n"
            "      true\n"
            "    ],\n"
            "    [\n"
            "      \"mild\",\n"
            "      false\n"
            "    ]\n"
            "  ]\n"
            "}");
  // The written text parses back to an equal overlay.
  EXPECT_EQ(parse_overlay_file(text), overlay);
}

}  // namespace
}  // namespace qb
