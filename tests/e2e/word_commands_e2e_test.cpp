// The word-list commands through the real development host: replies, the
// file they leave, and what the next start reads back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/devhost.h"
#include "support/temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Scans one tier's words for an exact phrase match. It returns a pointer into the view, valid only
// while the view lives, or nullptr if there is no match.
const json* find_word(const json& view, std::size_t tier, std::string_view phrase) {
  for (const json& w : view["tiers"][tier]["words"]) {
    if (w["phrase"] == phrase) return &w;
  }
  return nullptr;
}

TEST(WordCommandsE2e, BuiltInViewOnAFreshStart) {
  test::TempDir dir;
  test::Devhost host(dir.path());
  ASSERT_TRUE(host.started()) << host.stderr_text();
  auto reply = host.invoke("word_list");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The body is compared as text, so key order and compact formatting are part of what is checked,
  // not just the values.
  EXPECT_TRUE(reply.body.starts_with(
      R"({"tiers":[{"tier":"mild","label":"Mild","blurb":"Damn, hell, crap. The ones you barely notice.","enabled":true,"words":[{"phrase":"arse","censored":"a***","enabled":true,"custom":false},)"))
      << reply.body.substr(0, 300);
  // The blasphemy tier starts disabled, and its blurb's quotes come back escaped.
  EXPECT_NE(
      reply.body.find(
          R"({"tier":"blasphemy","label":"Blasphemy","blurb":"Off by default — \"god\" turns up in ordinary sentences all day.","enabled":false,)"),
      std::string::npos);
  // userAllowed is the last key and starts empty.
  EXPECT_TRUE(reply.body.ends_with(R"("userAllowed":[]})"));
  json view = reply.json();
  ASSERT_EQ(view["tiers"].size(), 4u);
  EXPECT_EQ(view["tiers"][3]["label"], "Slurs");
  // The fourth tier, Slurs, ships with no built-in words.
  EXPECT_EQ(view["tiers"][3]["words"].size(), 0u);
  // 83 allowed entries are built in.
  EXPECT_EQ(view["allowed"].size(), 83u);
  // Reading the view does not create wordlist.json; only a change does.
  EXPECT_FALSE(fs::exists(dir / "wordlist.json"));
}

TEST(WordCommandsE2e, ChangesAreSavedAndReadBackOnTheNextStart) {
  test::TempDir dir;
  {
    test::Devhost host(dir.path());
    ASSERT_TRUE(host.started()) << host.stderr_text();
    // The phrase is trimmed and lowercased, so it is stored as "tosspot".
    ASSERT_EQ(host.invoke("add_word", R"({"phrase":"  Tosspot ","tier":"strong"})").status, 200);
    ASSERT_EQ(host.invoke("set_word_enabled", R"({"phrase":"damn","enabled":false})").status, 200);
    // The tier is given in object form, with the variant as the key.
    ASSERT_EQ(
        host.invoke("set_tier_enabled", R"({"tier":{"blasphemy":null},"enabled":true})").status,
        200);
    ASSERT_EQ(host.invoke("allow_word", R"({"phrase":"Pissed Off"})").status, 200);
    // Allowing and then unallowing the same phrase leaves no trace in the reply or the file.
    ASSERT_EQ(host.invoke("allow_word", R"({"phrase":"numpty"})").status, 200);
    auto last = host.invoke("unallow_word", R"({"phrase":"numpty"})");
    ASSERT_EQ(last.status, 200) << last.body;
    json view = last.json();
    EXPECT_EQ(view["userAllowed"], json::array({"pissed off"}));
    // Tier index 2 is blasphemy, now enabled.
    EXPECT_EQ(view["tiers"][2]["enabled"], true);
    EXPECT_EQ(
        *find_word(view, 1, "tosspot"),
        json::parse(R"({"phrase":"tosspot","censored":"t******","enabled":true,"custom":true})"));
    EXPECT_EQ((*find_word(view, 0, "damn"))["enabled"], false);
  }
  // Only differences from the built-in list are saved. The disabled built-in word goes under
  // "removed", the lowercased allowance under "allowed", and the tier switch as a [name, enabled]
  // pair.
  EXPECT_EQ(test::read_file(dir / "wordlist.json"),
            "{\n"
            "  \"added\": [\n"
            "    {\n"
            "      \"phrase\": \"tosspot\",\n"
            "      \"tier\": \"strong\",\n"
            "      \"infix\": true\n"
            "    }\n"
            "  ],\n"
            "  \"removed\": [\n"
            "    \"damn\"\n"
            "  ],\n"
            "  \"allowed\": [\n"
            "    \"pissed off\"\n"
            "  ],\n"
            "  \"tiers\": [\n"
            "    [\n"
            "      \"blasphemy\",\n"
            "      true\n"
            "    ]\n"
            "  ]\n"
            "}");
  // A successful save leaves no temporary file behind.
  EXPECT_FALSE(fs::exists(dir / "wordlist.json.tmp"));

  test::Devhost again(dir.path());
  ASSERT_TRUE(again.started()) << again.stderr_text();
  json view = again.invoke("word_list").json();
  // The second start rebuilds the same view from the saved file.
  EXPECT_NE(find_word(view, 1, "tosspot"), nullptr);
  EXPECT_EQ((*find_word(view, 0, "damn"))["enabled"], false);
  EXPECT_EQ(view["tiers"][2]["enabled"], true);
  EXPECT_EQ(view["userAllowed"], json::array({"pissed off"}));
}

TEST(WordCommandsE2e, ArgumentAndValidationErrors) {
  test::TempDir dir;
  test::Devhost host(dir.path());
  ASSERT_TRUE(host.started()) << host.stderr_text();
  struct Row {
    const char* command;
    const char* args;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"add_word", "{}",
       "invalid args `phrase` for command `add_word`: command add_word missing required key "
       "phrase"},
      {"add_word", R"({"phrase":"numpty","tier":"Mild"})",
       "invalid args `tier` for command `add_word`: unknown variant `Mild`, expected one of "
       "`mild`, `strong`, `blasphemy`, `slur`"},
      {"set_word_enabled", R"({"phrase":"damn","enabled":"yes"})",
       "invalid args `enabled` for command `set_word_enabled`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"set_tier_enabled", R"({"enabled":true})",
       "invalid args `tier` for command `set_tier_enabled`: command set_tier_enabled missing "
       "required key tier"},
      {"allow_word", R"({"phrase":5})",
       "invalid args `phrase` for command `allow_word`: invalid type: integer `5`, expected a "
       "string"},
      {"add_word", R"({"phrase":"x","tier":"mild"})", "That's too short to match anything useful."},
      {"allow_word", R"({"phrase":"abcdefghijklmnopqrstuvwxyzabcdefghijklmno"})",
       "That's longer than anything you'd say by accident."},
  };
  for (const Row& row : rows) {
    auto reply = host.invoke(row.command, row.args);
    EXPECT_EQ(reply.status, 400) << row.command << " " << row.args;
    EXPECT_EQ(reply.json(), row.error) << row.command << " " << row.args;
  }
  // A later valid add gets through, which shows the refused rows left no state that blocks it.
  ASSERT_EQ(host.invoke("add_word", R"({"phrase":"tosspot","tier":"mild"})").status, 200);
  // The duplicate check ignores case and tier: TOSSPOT under slur clashes with tosspot under mild.
  auto repeat = host.invoke("add_word", R"({"phrase":"TOSSPOT","tier":"slur"})");
  EXPECT_EQ(repeat.status, 400);
  EXPECT_EQ(repeat.json(), "That one's already on the list.");
}

TEST(WordCommandsE2e, SavedCensorStyleDrawsTheWordList) {
  test::TempDir dir;
  test::Devhost host(dir.path());
  ASSERT_TRUE(host.started()) << host.stderr_text();
  // The saved censor style changes how the word list draws each phrase.
  auto saved = host.invoke("save_settings", R"({"incoming":{"censor":"vowels"}})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  json view = host.invoke("word_list").json();
  EXPECT_EQ((*find_word(view, 0, "damn"))["censored"], "d*mn");
  // Only the vowels are starred; spaces and consonants stay, so "son of a bitch" becomes "s*n *f *
  // b*tch".
  EXPECT_EQ((*find_word(view, 1, "son of a bitch"))["censored"], "s*n *f * b*tch");
}

TEST(WordCommandsE2e, FailedWriteRepliesTheOsMessageAndChangesNothing) {
  test::TempDir dir;
  test::Devhost host(dir.path());
  ASSERT_TRUE(host.started()) << host.stderr_text();
  std::string before = host.invoke("word_list").body;
  // A directory at the temporary path makes the write fail with EISDIR, and its text is passed
  // through as the reply.
  fs::create_directory(dir / "wordlist.json.tmp");
  auto reply = host.invoke("add_word", R"({"phrase":"tosspot","tier":"mild"})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.json(), "Is a directory (os error 21)");
  // Unlike stats, a failed word-list save leaves the in-memory list as it was.
  EXPECT_EQ(host.invoke("word_list").body, before);
  EXPECT_FALSE(fs::exists(dir / "wordlist.json"));
}

TEST(WordCommandsE2e, DamagedFileIsIgnoredAtStartAndKeptByTheFirstSave) {
  test::TempDir dir;
  // The repeated "removed" key is enough for the file to be refused, so neither damn nor crap is
  // treated as removed.
  const std::string damaged = R"({"removed": ["damn"], "removed": ["crap"]})";
  test::write_file(dir / "wordlist.json", damaged);
  test::Devhost host(dir.path());
  ASSERT_TRUE(host.started()) << host.stderr_text();
  json view = host.invoke("word_list").json();
  EXPECT_EQ((*find_word(view, 0, "damn"))["enabled"], true);
  EXPECT_EQ(test::read_file(dir / "wordlist.json"), damaged);

  ASSERT_EQ(host.invoke("set_word_enabled", R"({"phrase":"hell","enabled":false})").status, 200);
  // The first change moves the refused text to wordlist.json.damaged and writes a new file that
  // holds the change.
  EXPECT_EQ(test::read_file(dir / "wordlist.json.damaged"), damaged);
  EXPECT_NE(test::read_file(dir / "wordlist.json").find("\"hell\""), std::string::npos);
}

}  // namespace
}  // namespace qb
