/*
 * Tests the word-list commands against a temporary data folder. Each test starts from an AppState
 * loaded from that folder, runs commands, then checks up to three results: the wordlist.json they
 * wrote, parsed back; the overlay held in memory; and what the matcher now catches in sample text.
 * Some cases write a file or damage the folder first and then reload, as a restart would. Write
 * failures are set up by putting a folder or file where a save must write, and the tests check
 * that memory is left as it was. Other tests cover damaged files being kept aside, matching while
 * saves run, and parsing of the tier argument.
 */
#include "lib/word_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "matcher/matcher.h"
#include "matcher/overlay_file.h"
#include "support/temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// The state the word-list commands use: the data folder and the word state,
// loaded from whatever the folder holds, as at start-up.
class WordCommands : public testing::Test {
 protected:
  // Every test starts from an empty temporary folder, which gives the built-in list with no
  // wordlist.json on disk.
  void SetUp() override { load(); }

  // Rebuilds the word state from what the folder holds now, as a restart would. Tests that write
  // wordlist.json themselves call this again afterwards. A new RwLocked object is made each time,
  // so nothing from the previous load is reused.
  void load() {
    state_.data_dir = dir_.path();
    state_.word_state = std::make_shared<RwLocked<WordState>>();
    state_.word_state->value =
        load_word_state(dir_.path(), CensorStyle::kInitial, state_.keep_unread_word_list);
  }

  // EXPECT rather than ASSERT: a file that will not parse marks the test failed, but an empty
  // Overlay is still returned so the caller's own checks can run.
  Overlay saved_overlay() const {
    auto parsed = parse_overlay_file(test::read_file(dir_ / "wordlist.json"));
    EXPECT_TRUE(parsed);
    return parsed.value_or(Overlay{});
  }
  // The overlay as memory holds it; tests compare it with saved_overlay() to show that disk and
  // memory agree.
  Overlay memory_overlay() const { return clone_overlay(state_); }

  // Runs the matcher on the live word state, taking the reader side of the lock so it can run
  // beside a command that is writing. This is what the concurrency test relies on. Only the
  // phrases are returned, in the order find_matches gives them.
  std::vector<std::string> caught(std::string_view text) const {
    std::shared_lock lock(state_.word_state->mutex);
    const WordState& words = state_.word_state->value;
    std::vector<std::string> phrases;
    for (const Match& m : find_matches(words.words, words.allowed, words.censor, text)) {
      phrases.push_back(m.phrase);
    }
    return phrases;
  }

  // The tier is used directly as an index into view.tiers. The first word with an equal phrase is
  // returned, or nullptr. When a built-in word and a user entry share a phrase, the built-in one
  // comes first in the view, so that is the one returned.
  static const WordView* find_word(const WordListView& view, Tier tier, std::string_view phrase) {
    const auto& words = view.tiers[static_cast<std::size_t>(tier)].words;
    auto it = std::find_if(words.begin(), words.end(),
                           [&](const WordView& w) { return w.phrase == phrase; });
    return it == words.end() ? nullptr : &*it;
  }

  test::TempDir dir_;
  AppState state_;
};

// The built-in list as the view shows it before any command runs: 26 mild, 44 strong, 12 blasphemy
// and no slurs, with the blasphemy tier off. Reading the view does not create wordlist.json.
TEST_F(WordCommands, WordListViewOfTheBuiltInList) {
  WordListView view = word_list(state_);
  ASSERT_EQ(view.tiers.size(), 4u);
  EXPECT_EQ(view.tiers[0].words.size(), 26u);
  EXPECT_EQ(view.tiers[1].words.size(), 44u);
  EXPECT_EQ(view.tiers[2].words.size(), 12u);
  EXPECT_TRUE(view.tiers[3].words.empty());
  EXPECT_TRUE(view.tiers[0].enabled);
  EXPECT_FALSE(view.tiers[2].enabled);
  EXPECT_EQ(view.tiers[3].label, "Slurs");
  // Each tier by phrase bytes.
  EXPECT_EQ(view.tiers[0].words.front().phrase, "arse");
  // The initial style, used at load, keeps the first character and stars the rest.
  EXPECT_EQ(view.tiers[0].words.front().censored, "a***");
  // The 83 built-in allowed words are reported sorted, and kept apart from the user's own allowed
  // words.
  EXPECT_EQ(view.allowed.size(), 83u);
  EXPECT_TRUE(std::is_sorted(view.allowed.begin(), view.allowed.end()));
  EXPECT_TRUE(view.user_allowed.empty());
  EXPECT_FALSE(fs::exists(dir_ / "wordlist.json"));
}

// Typed text is trimmed and lower-cased, and hyphens are dropped. Here the two single words get
// infix true and the spaced phrase gets false.
TEST_F(WordCommands, AddWordNormalisesAndPicksInfix) {
  ASSERT_TRUE(add_word(state_, "  Son-Of-A-Bitch  ", Tier::kStrong));
  ASSERT_TRUE(add_word(state_, "bloody hell", Tier::kMild));
  auto view = add_word(state_, "Tosspot", Tier::kStrong);
  ASSERT_TRUE(view);
  // Entries keep the order they were added in, both in the file and in memory.
  std::vector<Entry> expected = {{"sonofabitch", Tier::kStrong, true},
                                 {"bloody hell", Tier::kMild, false},
                                 {"tosspot", Tier::kStrong, true}};
  EXPECT_EQ(saved_overlay().added, expected);
  EXPECT_EQ(memory_overlay().added, expected);
  const WordView* tosspot = find_word(*view, Tier::kStrong, "tosspot");
  ASSERT_NE(tosspot, nullptr);
  EXPECT_TRUE(tosspot->custom);
  EXPECT_TRUE(tosspot->enabled);
  // "tosspots" is caught as tosspot through its trailing s. Matches come in text order.
  EXPECT_EQ(caught("total tosspots, bloody hell"),
            (std::vector<std::string>{"tosspot", "bloody hell"}));

  std::string before = test::read_file(dir_ / "wordlist.json");
  // A phrase already added is refused even under another tier. The file bytes are compared to show
  // that a refused command does not rewrite the file.
  auto again = add_word(state_, "tosspot", Tier::kMild);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().outermost(), "That one's already on the list.");
  EXPECT_EQ(test::read_file(dir_ / "wordlist.json"), before);
}

// "Jesus H. Christ" normalises to a phrase the built-in list already holds, so no entry is
// appended.
TEST_F(WordCommands, AddWordOfABuiltInPhraseOnlySwitchesItBackOn) {
  ASSERT_TRUE(add_word(state_, "Jesus H. Christ", Tier::kMild));
  EXPECT_TRUE(saved_overlay().added.empty());

  ASSERT_TRUE(set_word_enabled(state_, "damn", false));
  EXPECT_TRUE(caught("damn").empty());
  // Re-adding a switched-off built-in word only takes it out of removed. The requested slur tier
  // is ignored, and the word stays in the mild tier.
  auto view = add_word(state_, "damn", Tier::kSlur);
  ASSERT_TRUE(view);
  EXPECT_TRUE(saved_overlay().added.empty());
  EXPECT_TRUE(saved_overlay().removed.empty());
  EXPECT_TRUE(find_word(*view, Tier::kMild, "damn")->enabled);
  EXPECT_EQ(caught("damn"), std::vector<std::string>{"damn"});

  // Built in, in the switched-off blasphemy tier: nothing appended, still inactive.
  ASSERT_TRUE(add_word(state_, "goddamn", Tier::kStrong));
  EXPECT_TRUE(saved_overlay().added.empty());
  EXPECT_TRUE(caught("goddamn").empty());
}

// allow_word stores the normalised form, "numpty". Adding the same phrase later takes it back out
// of the user's allowed set, so it is caught again.
TEST_F(WordCommands, AddWordTakesThePhraseOutOfTheUsersAllowedWords) {
  ASSERT_TRUE(allow_word(state_, "Numpty"));
  EXPECT_EQ(saved_overlay().allowed, TextSet{"numpty"});
  ASSERT_TRUE(add_word(state_, "numpty", Tier::kMild));
  EXPECT_TRUE(saved_overlay().allowed.empty());
  EXPECT_EQ(caught("numpty"), std::vector<std::string>{"numpty"});

  // A built-in allowed word stays allowed: stored, never caught.
  auto view = add_word(state_, "hello", Tier::kMild);
  ASSERT_TRUE(view);
  // The user entry is stored, but the built-in allowed set still holds "hello", so nothing is
  // caught.
  EXPECT_EQ(saved_overlay().added.back().phrase, "hello");
  EXPECT_TRUE(caught("hello").empty());
}

TEST_F(WordCommands, ValidationErrorsChangeNothing) {
  struct Row {
    std::string phrase;
    std::string error;
  };
  // Digits alone count as too short, just like a single letter. 41 bytes is one over the limit;
  // normalize_phrase accepts exactly 40.
  const std::vector<Row> rows = {
      {"x", "That's too short to match anything useful."},
      {"2024", "That's too short to match anything useful."},
      {std::string(41, 'z'), "That's longer than anything you'd say by accident."},
  };
  for (const Row& row : rows) {
    auto added = add_word(state_, row.phrase, Tier::kMild);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().outermost(), row.error);
    auto allowed = allow_word(state_, row.phrase);
    ASSERT_FALSE(allowed);
    EXPECT_EQ(allowed.error().outermost(), row.error);
  }
  // Both commands fail before any write: no file is created, and the overlay stays default.
  EXPECT_FALSE(fs::exists(dir_ / "wordlist.json"));
  EXPECT_EQ(memory_overlay(), Overlay{});
}

// Switching a built-in word off records its phrase in removed. Switching it back on deletes that
// record, so removed is empty again rather than holding a "true" flag.
TEST_F(WordCommands, SetWordEnabledOnBuiltInUserAndUnknownPhrases) {
  ASSERT_TRUE(set_word_enabled(state_, "crap", false));
  EXPECT_EQ(saved_overlay().removed, TextSet{"crap"});
  auto view = word_list(state_);
  EXPECT_FALSE(find_word(view, Tier::kMild, "crap")->enabled);
  EXPECT_TRUE(caught("crap").empty());
  ASSERT_TRUE(set_word_enabled(state_, "crap", true));
  EXPECT_TRUE(saved_overlay().removed.empty());

  // Neither built in nor added: it goes into removed, where it does nothing.
  ASSERT_TRUE(set_word_enabled(state_, "zonk", false));
  EXPECT_EQ(saved_overlay().removed, TextSet{"zonk"});
}

// The file holds "numpty" twice, under different tiers. Switching it on while it is already active
// keeps all three entries. Switching it off deletes every entry with that phrase instead of
// listing it in removed.
TEST_F(WordCommands, SwitchingOffAUserEntryDeletesItAndItsDuplicates) {
  test::write_file(dir_ / "wordlist.json", R"({"added": [
      {"phrase": "numpty", "tier": "mild", "infix": true},
      {"phrase": "tosspot", "tier": "strong", "infix": true},
      {"phrase": "numpty", "tier": "strong", "infix": false}]})");
  load();
  ASSERT_TRUE(set_word_enabled(state_, "numpty", true));
  EXPECT_EQ(saved_overlay().added.size(), 3u);
  ASSERT_TRUE(set_word_enabled(state_, "numpty", false));
  EXPECT_EQ(saved_overlay().added, (std::vector<Entry>{{"tosspot", Tier::kStrong, true}}));
  EXPECT_TRUE(saved_overlay().removed.empty());
  EXPECT_TRUE(caught("numpty").empty());
}

// The file holds two slur switches. After one set_tier_enabled call, each tier has a single switch
// and the changed tier is moved to the end: mild keeps its place and slur follows it.
TEST_F(WordCommands, SetTierEnabledLeavesOneSwitchPerTierNewestLast) {
  test::write_file(dir_ / "wordlist.json",
                   R"({"tiers": [["slur", false], ["mild", true], ["slur", false]]})");
  load();
  auto view = set_tier_enabled(state_, Tier::kSlur, true);
  ASSERT_TRUE(view);
  EXPECT_EQ(saved_overlay().tiers,
            (std::vector<TierSwitch>{{Tier::kMild, true}, {Tier::kSlur, true}}));
  EXPECT_TRUE(view->tiers[3].enabled);

  ASSERT_TRUE(set_tier_enabled(state_, Tier::kBlasphemy, true));
  // Switching blasphemy on makes its phrases catchable; switching strong off stops "shit".
  EXPECT_EQ(caught("oh my god"), std::vector<std::string>{"oh my god"});
  ASSERT_TRUE(set_tier_enabled(state_, Tier::kStrong, false));
  EXPECT_TRUE(caught("shit").empty());
}

TEST_F(WordCommands, AllowAndUnallow) {
  // Repeated spaces are squeezed and case is lowered: "  Pissed   OFF " becomes "pissed off". The
  // view's allowed list grows from 83 to 84, and user_allowed lists only the user's own words.
  auto view = allow_word(state_, "  Pissed   OFF ");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->user_allowed, std::vector<std::string>{"pissed off"});
  EXPECT_EQ(view->allowed.size(), 84u);
  EXPECT_TRUE(caught("pissed off").empty());

  ASSERT_TRUE(unallow_word(state_, "pissed off"));
  EXPECT_TRUE(saved_overlay().allowed.empty());
  // Only "pissed" is caught once the phrase is unallowed, since "off" alone is not on the list.
  EXPECT_EQ(caught("pissed off"), std::vector<std::string>{"pissed"});

  // A built-in allowed word cannot be removed, but the file is still written.
  fs::remove(dir_ / "wordlist.json");
  auto built_in = unallow_word(state_, "shell");
  ASSERT_TRUE(built_in);
  EXPECT_TRUE(fs::exists(dir_ / "wordlist.json"));
  EXPECT_EQ(built_in->allowed.size(), 83u);
  EXPECT_TRUE(caught("shell").empty());
}

// The view censors words in whatever style the word state holds at the moment it is drawn. The
// style is changed directly here, under the writer lock. Vowel style stars each vowel and keeps
// the other letters and the spaces.
TEST_F(WordCommands, ViewDrawsWordsInTheWordStatesCensorStyle) {
  ASSERT_TRUE(add_word(state_, "numpty", Tier::kMild));
  {
    std::unique_lock lock(state_.word_state->mutex);
    state_.word_state->value.censor = CensorStyle::kVowels;
  }
  WordListView view = word_list(state_);
  EXPECT_EQ(find_word(view, Tier::kMild, "damn")->censored, "d*mn");
  EXPECT_EQ(find_word(view, Tier::kMild, "numpty")->censored, "n*mpty");
  EXPECT_EQ(find_word(view, Tier::kStrong, "son of a bitch")->censored, "s*n *f * b*tch");
}

// A user entry whose phrase matches a built-in word is listed directly after it in the same tier.
// Only the user entry is marked custom.
TEST_F(WordCommands, UserEntryOfABuiltInPhraseFollowsItInTheView) {
  test::write_file(dir_ / "wordlist.json",
                   R"({"added": [{"phrase": "hell", "tier": "mild", "infix": true}]})");
  load();
  WordListView view = word_list(state_);
  const auto& mild = view.tiers[0].words;
  auto it =
      std::find_if(mild.begin(), mild.end(), [](const WordView& w) { return w.phrase == "hell"; });
  ASSERT_NE(it, mild.end());
  EXPECT_FALSE(it->custom);
  ASSERT_NE(it + 1, mild.end());
  EXPECT_EQ((it + 1)->phrase, "hell");
  EXPECT_TRUE((it + 1)->custom);
}

// Folders where files must go make the writes fail even for root.
struct WriteFailure {
  const char* name;
  // Called after one good save, so wordlist.json already exists when this runs.
  void (*arrange)(const fs::path& data_dir);
  const char* error;
};

// Lets gtest print a case as its name rather than as the raw bytes of the struct.
void PrintTo(const WriteFailure& c, std::ostream* os) {
  *os << c.name;
}

class WordCommandsWriteFailure : public WordCommands,
                                 public testing::WithParamInterface<WriteFailure> {};

TEST_P(WordCommandsWriteFailure, RepliesTheOsMessageAndKeepsMemory) {
  // This save succeeds and creates the real wordlist.json that the folder cases then replace or
  // block.
  ASSERT_TRUE(add_word(state_, "numpty", Tier::kMild));
  Overlay before = memory_overlay();
  std::string view_before = word_list_view_json(word_list(state_));
  GetParam().arrange(dir_.path());

  std::vector<Result<WordListView>> replies;
  replies.push_back(add_word(state_, "tosspot", Tier::kMild));
  replies.push_back(set_word_enabled(state_, "damn", false));
  replies.push_back(set_tier_enabled(state_, Tier::kSlur, true));
  replies.push_back(allow_word(state_, "pissed off"));
  replies.push_back(unallow_word(state_, "pissed off"));
  // Every one of the five commands must fail, each with the same OS message.
  for (const auto& reply : replies) {
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().outermost(), GetParam().error);
  }
  EXPECT_EQ(memory_overlay(), before);
  EXPECT_EQ(word_list_view_json(word_list(state_)), view_before);
  // "tosspot" uncaught shows that the failed add left memory alone. "damn" still caught shows that
  // the failed switch-off did too.
  EXPECT_EQ(caught("tosspot damn"), std::vector<std::string>{"damn"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WordCommandsWriteFailure,
    testing::Values(WriteFailure{"temporary_file_is_a_folder",
                                 [](const fs::path& d) {
                                   // Saves go through wordlist.json.tmp, so a folder at that path
                                   // stops the write with EISDIR.
                                   fs::create_directory(d / "wordlist.json.tmp");
                                 },
                                 "Is a directory (os error 21)"},
                    WriteFailure{"word_list_is_a_folder",
                                 [](const fs::path& d) {
                                   fs::remove(d / "wordlist.json");
                                   // The word list itself becomes a folder with a child in it.
                                   fs::create_directories(d / "wordlist.json" / "inside");
                                 },
                                 "Is a directory (os error 21)"},
                    WriteFailure{"data_folder_is_a_file",
                                 [](const fs::path& d) {
                                   // The data folder turns into a plain file, so any path beneath
                                   // it fails with ENOTDIR.
                                   fs::remove_all(d);
                                   test::write_file(d, "not a folder");
                                 },
                                 "Not a directory (os error 20)"}),
    [](const testing::TestParamInfo<WriteFailure>& info) { return std::string(info.param.name); });

TEST_F(WordCommands, DamagedWordListIsKeptBeforeTheFirstSaveReplacesIt) {
  // The single entry has no "infix" field. The file loads as an empty overlay and is left
  // untouched on disk until the first save.
  const std::string damaged = R"({"added": [{"phrase": "numpty", "tier": "mild"}]})";
  test::write_file(dir_ / "wordlist.json", damaged);
  load();
  EXPECT_EQ(memory_overlay(), Overlay{});
  EXPECT_EQ(test::read_file(dir_ / "wordlist.json"), damaged);

  ASSERT_TRUE(add_word(state_, "tosspot", Tier::kMild));
  // The first save copies the old bytes to wordlist.json.damaged, then writes a new file. That
  // file holds only tosspot, because nothing from the damaged file is carried over.
  EXPECT_EQ(test::read_file(dir_ / "wordlist.json.damaged"), damaged);
  EXPECT_EQ(saved_overlay().added.size(), 1u);

  // A later save replaces a good file as usual and keeps nothing more.
  ASSERT_TRUE(add_word(state_, "numpty", Tier::kMild));
  EXPECT_EQ(saved_overlay().added.size(), 2u);
  // A save over a good file makes no further copy and leaves no temporary file behind.
  EXPECT_FALSE(fs::exists(dir_ / "wordlist.json.damaged-2"));
  EXPECT_FALSE(fs::exists(dir_ / "wordlist.json.tmp"));

  // Damaged again on a later start: the first kept copy stays, this one goes beside it.
  test::write_file(dir_ / "wordlist.json", "{");
  load();
  // allow_word also saves, so the second damaged file is moved aside here.
  ASSERT_TRUE(allow_word(state_, "pissed off"));
  EXPECT_EQ(test::read_file(dir_ / "wordlist.json.damaged"), damaged);
  EXPECT_EQ(test::read_file(dir_ / "wordlist.json.damaged-2"), "{");
}

// A pass that runs while the list is saved sees the old list or the new one,
// never a mix: tosspot is added before numpty, so numpty alone never shows.
TEST_F(WordCommands, MatchingDuringSavesSeesWholeLists) {
  // stop ends the matcher thread. mixed counts passes that saw numpty without tosspot. passes
  // shows the thread really ran.
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::atomic<int> passes{0};
  std::thread matcher([&] {
    while (!stop.load()) {
      auto phrases = caught("numpty tosspot");
      if (phrases == std::vector<std::string>{"numpty"}) ++mixed;
      ++passes;
    }
  });
  // Each round adds tosspot before numpty and removes numpty before tosspot, so no whole state
  // ever holds numpty alone. A pass that sees numpty alone has read a half-applied change.
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(add_word(state_, "tosspot", Tier::kMild));
    ASSERT_TRUE(add_word(state_, "numpty", Tier::kMild));
    ASSERT_TRUE(set_word_enabled(state_, "numpty", false));
    ASSERT_TRUE(set_word_enabled(state_, "tosspot", false));
  }
  stop = true;
  matcher.join();
  EXPECT_EQ(mixed.load(), 0);
  // Without at least one pass, mixed == 0 would prove nothing.
  EXPECT_GT(passes.load(), 0);
}

// Accepted forms are a lower-case tier name, or an object with one tier-name key set to null. A
// capitalised name, a number, or a non-null value is refused. Each error starts with a prefix
// naming the argument and the command.
TEST_F(WordCommands, ReadTierArgAcceptsTheWordAndTheObjectForm) {
  struct Row {
    json::Value args;
    std::optional<Tier> tier;
  };
  const std::vector<Row> rows = {
      {{{"tier", "slur"}}, Tier::kSlur},
      {{{"tier", {{"blasphemy", nullptr}}}}, Tier::kBlasphemy},
      {{{"tier", "Mild"}}, std::nullopt},
      {{{"tier", 1}}, std::nullopt},
      {{{"tier", {{"mild", 1}}}}, std::nullopt},
  };
  for (const Row& row : rows) {
    CommandCall call{"add_word", row.args};
    auto tier = read_tier_arg(CommandArgs(call));
    // The Result is turned into an optional so that it compares directly with the row. The
    // arguments are dumped on failure.
    EXPECT_EQ(tier ? std::optional<Tier>(*tier) : std::nullopt, row.tier) << row.args.dump();
    if (!tier) {
      EXPECT_TRUE(
          tier.error().outermost().starts_with("invalid args `tier` for command `add_word`: "))
          << tier.error().outermost();
    }
  }
}

}  // namespace
}  // namespace qb
