/*
 * Tests reading, writing, loading and saving the stats file. parse_store_text accepts an object or
 * a compact array form and refuses the whole text for any broken rule. store_file_text writes a
 * fixed indented layout that reads back to an equal Store. save_store writes stats.json through
 * stats.json.tmp; the first save after an unreadable or damaged stats.json moves that file aside
 * as stats.json.damaged, then stats.json.damaged-2. The fixture sets Berlin because started and
 * ended are written back in the local offset.
 */
#include "stats/store_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "stats/time_zone.h"
#include "support/temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::at;
using test::read_file;
using test::ScopedTimeZone;
using test::TempDir;
using test::write_file;

// An object-form session with just the four members every session must have.
constexpr const char* kSession =
    R"({"id": "20250314-150712", "name": "Standup", "started": "2025-03-14T15:07:12+01:00",)"
    R"( "listened_secs": 1800})";

// Wraps extra members into a one-session file whose session already holds id, name, started and
// listened_secs; members must begin with a comma.
std::string with_session(const std::string& members) {
  return R"({"version": 1, "sessions": [{"id": "a", "name": "n", "started": )"
         R"("2025-03-14T15:07:12+01:00", "listened_secs": 5)" +
         members + "}]}";
}

class StoreFile : public ::testing::Test {
 protected:
  ScopedTimeZone zone_{"Europe/Berlin"};
};

// When version is missing it reads as 1, and members may come in any order. The array form is
// [version, sessions], and either part may be left out. An array session is id, name, started,
// ended or null and listened_secs, optionally followed by counts and offsets.
TEST_F(StoreFile, AcceptsEveryFormOfTheFile) {
  struct Case {
    std::string text;
    std::uint32_t version;
    std::size_t sessions;
  };
  const Case cases[] = {
      {R"({"version": 2, "sessions": []})", 2, 0},
      {R"({"sessions": [], "version": 3})", 3, 0},
      {R"({"sessions": []})", 1, 0},
      {"{}", 1, 0},
      {"[]", 1, 0},
      {"[3]", 3, 0},
      {std::string("[7, [") + kSession + "]]", 7, 1},
      {" \n\t{\"version\": 4294967295}\r\n ", 4294967295u, 0},
      {"{\"version\": -0}", 0, 0},
      // Unknown members are skipped whatever they hold, repeats included.
      {R"({"note": {"a": 1, "a": [1.5, null]}, "note": 1, "sessions": []})", 1, 0},
      {std::string(R"({"sessions": [)") + kSession + "," + kSession + "]}", 1, 2},
      {R"([1, [["x", "y", "2025-03-14T15:07:12Z", null, 0]]])", 1, 1},
      {R"([1, [["x", "y", "2025-03-14T15:07:12Z", "2025-03-14T15:08:12Z", 60, {"a": 1}, [3]]]])", 1,
       1},
      {with_session(R"(, "ended": null, "total": 99, "counts": {}, "slip_offsets": [])"), 1, 1},
      {with_session(R"(, "deaf_spans": [])"), 1, 1},
      {with_session(R"(, "deaf_spans": [[0, 1], [1, 4294967295]])"), 1, 1},
  };
  for (const Case& c : cases) {
    auto store = parse_store_text(c.text);
    ASSERT_TRUE(store) << c.text;
    EXPECT_EQ(store->version, c.version) << c.text;
    EXPECT_EQ(store->sessions.size(), c.sessions) << c.text;
    EXPECT_FALSE(store->keep_unread_file);
  }
}

// The +09:00 start is stored at the local +01:00 offset, listened_secs takes the full 64-bit
// range, and a null ended stays empty.
TEST_F(StoreFile, ReadsSessionMembersInBothForms) {
  auto store = parse_store_text(R"([1, [
      ["x", "y", "2025-03-14T10:00:00+09:00", null, 18446744073709551615],
      {"slip_offsets": [4294967295, 0], "counts": {"hell": 1, "damn": 2, "hell": 3},
       "listened_secs": 0, "ended": "2025-03-14T15:08:12Z", "started": "2025-03-14T15:07:12Z",
       "name": "", "id": "i"}]])");
  ASSERT_TRUE(store);
  const Session& array_form = store->sessions[0];
  EXPECT_EQ(array_form.id, "x");
  EXPECT_EQ(array_form.name, "y");
  EXPECT_EQ(array_form.started, at("2025-03-14T02:00:00+01:00"));
  EXPECT_EQ(array_form.started.offset_secs, 3600);
  EXPECT_FALSE(array_form.ended);
  EXPECT_EQ(array_form.listened_secs, 18446744073709551615u);
  EXPECT_TRUE(array_form.counts.empty());
  EXPECT_TRUE(array_form.slip_offsets.empty());

  const Session& object_form = store->sessions[1];
  EXPECT_EQ(object_form.ended, at("2025-03-14T16:08:12+01:00"));
  // A phrase given twice keeps the later count.
  EXPECT_EQ(object_form.counts, (std::map<std::string, std::uint32_t>{{"damn", 2}, {"hell", 3}}));
  EXPECT_EQ(object_form.slip_offsets, (std::vector<std::uint32_t>{4294967295u, 0}));
}

// Every text here is refused whole. That covers a byte-order mark, trailing text, a top level that
// is neither object nor array, repeated members, versions that are not a plain integer within 32
// bits, a session missing a required member, out-of-range counts or offsets, ended without an
// offset, invalid UTF-8, and an array session with 4 or 8 items. Deaf spans must be [from, to]
// pairs with from < to, in order and without overlap.
TEST_F(StoreFile, AnyBrokenRuleDamagesTheWholeFile) {
  const std::string cases[] = {
      "",
      "\xEF\xBB\xBF{}",
      R"({"version": 1}{})",
      R"({"version": 1} x)",
      R"({"version": 1)",
      "\"stats\"",
      "12",
      "null",
      "[1, [], 3]",
      R"({"version": -1})",
      R"({"version": 1.0})",
      R"({"version": 1e0})",
      R"({"version": 4294967296})",
      R"({"version": null})",
      R"({"version": "1"})",
      R"({"version": 1, "version": 1})",
      R"({"sessions": [], "sessions": []})",
      R"({"sessions": {}})",
      R"({"sessions": null})",
      R"({"sessions": ["session"]})",
      R"({"sessions": [{"name": "n", "started": "2025-03-14T15:07:12Z", "listened_secs": 1}]})",
      R"({"sessions": [{"id": "i", "started": "2025-03-14T15:07:12Z", "listened_secs": 1}]})",
      R"({"sessions": [{"id": "i", "name": "n", "listened_secs": 1}]})",
      R"({"sessions": [{"id": "i", "name": "n", "started": "2025-03-14T15:07:12Z"}]})",
      with_session(R"(, "counts": null)"),
      with_session(R"(, "slip_offsets": null)"),
      with_session(R"(, "counts": {"damn": -1})"),
      with_session(R"(, "counts": {"damn": 1.5})"),
      with_session(R"(, "counts": {"damn": 4294967296})"),
      with_session(R"(, "counts": ["damn"])"),
      with_session(R"(, "slip_offsets": [4294967296])"),
      with_session(R"(, "slip_offsets": [1e1])"),
      with_session(R"(, "ended": "")"),
      with_session(R"(, "ended": "2025-03-14T15:07:12")"),
      with_session(R"(, "ended": 5)"),
      with_session(R"(, "id": "again")"),
      with_session(R"(, "counts": {}, "counts": {})"),
      with_session(R"(, "deaf_spans": null)"),
      with_session(R"(, "deaf_spans": {})"),
      with_session(R"(, "deaf_spans": [3, 12])"),
      with_session(R"(, "deaf_spans": [[]])"),
      with_session(R"(, "deaf_spans": [[3]])"),
      with_session(R"(, "deaf_spans": [[3, 12, 20]])"),
      with_session(R"(, "deaf_spans": [{"from": 3, "to": 12}])"),
      with_session(R"(, "deaf_spans": [[12, 3]])"),
      with_session(R"(, "deaf_spans": [[3, 3]])"),
      with_session(R"(, "deaf_spans": [[-1, 3]])"),
      with_session(R"(, "deaf_spans": [[1.5, 3]])"),
      with_session(R"(, "deaf_spans": [[1, 3e1]])"),
      with_session(R"(, "deaf_spans": [["1", 3]])"),
      with_session(R"(, "deaf_spans": [[1, null]])"),
      with_session(R"(, "deaf_spans": [[0, 4294967296]])"),
      with_session(R"(, "deaf_spans": [[13, 22], [3, 12]])"),
      with_session(R"(, "deaf_spans": [[3, 12], [11, 22]])"),
      with_session(R"(, "deaf_spans": [[3, 12]], "deaf_spans": [[3, 12]])"),
      R"({"sessions": [{"id": "i", "name": "n", "started": "yesterday", "listened_secs": 1}]})",
      R"({"sessions": [{"id": 1, "name": "n", "started": "2025-03-14T15:07:12Z", "listened_secs": 1}]})",
      R"({"sessions": [{"id": "i", "name": "n", "started": "2025-03-14T15:07:12Z", "listened_secs": -1}]})",
      R"({"sessions": [{"id": "i", "name": "n", "started": "2025-03-14T15:07:12Z", "listened_secs": 18446744073709551616}]})",
      "{\"sessions\": [{\"id\": \"i\", \"name\": \"\xff\", \"started\": \"2025-03-14T15:07:12Z\", "
      "\"listened_secs\": 1}]}",
      R"([1, [["x", "y", "2025-03-14T15:07:12Z", null]]])",
      R"([1, [["x", "y", "2025-03-14T15:07:12Z", null, 0, {}, [], 8]]])",
      R"([1, [{"id": "i", "id": "i", "name": "n", "started": "2025-03-14T15:07:12Z", "listened_secs": 1}]])",
  };
  for (const std::string& text : cases) EXPECT_FALSE(parse_store_text(text)) << text;
}

// One session that caught "damn" twice and "hell" once.
Store example_store() {
  Session session;
  session.id = "20250314-150712";
  session.name = "Standup";
  // The started time keeps its milliseconds and is written back with them.
  session.started = at("2025-03-14T15:07:12.250+01:00");
  session.ended = at("2025-03-14T15:37:12+01:00");
  session.listened_secs = 1800;
  // Counts are written sorted by phrase, so damn comes before hell in kExampleText.
  session.counts = {{"hell", 1}, {"damn", 2}};
  session.slip_offsets = {65, 65, 1210};
  return Store{1, {session}};
}

// The expected layout uses two-space indent, one value per line and no final newline; it has no
// deaf_spans member.
constexpr const char* kExampleText = R"({
  "version": 1,
  "sessions": [
    {
      "id": "20250314-150712",
      "name": "Standup",
      "started": "2025-03-14T15:07:12.250+01:00",
      "ended": "2025-03-14T15:37:12+01:00",
      "listened_secs": 1800,
      "counts": {
        "damn": 2,
        "hell": 1
      },
      "slip_offsets": [
        65,
        65,
        1210
      ]
    }
  ]
})";

TEST_F(StoreFile, WritesTheExactLayout) {
  EXPECT_EQ(store_file_text(example_store()), kExampleText);
  // An empty Store writes version 0, unlike a parsed empty file, which reads as version 1.
  EXPECT_EQ(store_file_text(Store{}), "{\n  \"version\": 0,\n  \"sessions\": []\n}");

  Store open_session = example_store();
  open_session.sessions[0].ended.reset();
  open_session.sessions[0].counts.clear();
  open_session.sessions[0].slip_offsets.clear();
  // An open session writes ended as null, and empty counts and offsets as {} and [].
  std::string text = store_file_text(open_session);
  EXPECT_NE(text.find("\"ended\": null,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"counts\": {},\n      \"slip_offsets\": []\n    }"), std::string::npos)
      << text;
}

// A record with deaf time says where it was, after its slip offsets; the
// others are written as they always were (above).
TEST_F(StoreFile, DeafSpansAreWrittenAfterTheOffsetsAndReadBack) {
  Store store = example_store();
  // Each span is written as a two-element list after slip_offsets. It must read back equal, both
  // from text and through save_store and load_store.
  store.sessions[0].deaf_spans = {{3, 12}, {1300, 1309}};
  std::string text = store_file_text(store);
  EXPECT_NE(text.find(R"(      "slip_offsets": [
        65,
        65,
        1210
      ],
      "deaf_spans": [
        [
          3,
          12
        ],
        [
          1300,
          1309
        ]
      ]
    }
  ]
})"),
            std::string::npos)
      << text;
  auto back = parse_store_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, store);

  TempDir dir;
  ASSERT_TRUE(save_store(dir.path(), store));
  EXPECT_EQ(load_store(dir.path()), store);

  // In any order of the members, and touching spans as they are.
  auto read = parse_store_text(with_session(R"(, "deaf_spans": [[0, 1], [1, 9]], "counts": {})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->sessions[0].deaf_spans, (std::vector<DeafSpan>{{0, 1}, {1, 9}}));
  // An empty list is none, and is not written.
  read = parse_store_text(with_session(R"(, "deaf_spans": [])"));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->sessions[0].deaf_spans.empty());
  EXPECT_EQ(store_file_text(*read).find("deaf_spans"), std::string::npos);
}

TEST_F(StoreFile, NamesWithQuotesLineBreaksAndNonAsciiRoundTrip) {
  Store store = example_store();
  store.sessions[0].name = std::string("say \"hi\"\\\nthen\ttab\x01\x7f\b\f\r ümlaut ✓ ") + '\0';
  store.sessions[0].counts = {{"s\"o\\b", 1}};
  std::string text = store_file_text(store);
  EXPECT_NE(text.find(R"("name": "say \"hi\"\\\nthen\ttab\u0001)"
                      "\x7f"
                      R"(\b\f\r ümlaut ✓ \u0000",)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("s\"o\\b": 1)"), std::string::npos) << text;
  auto back = parse_store_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, store);
}

// A foreign offset is written in the local zone: 10:00 +09:00 becomes 02:00 +01:00, and the
// missing version is written as 1.
TEST_F(StoreFile, ForeignOffsetsAreWrittenBackInTheLocalZone) {
  auto store =
      parse_store_text(R"({"sessions": [{"id": "i", "name": "n",)"
                       R"( "started": "2025-03-14T10:00:00+09:00", "listened_secs": 1}]})");
  ASSERT_TRUE(store);
  EXPECT_NE(store_file_text(*store).find(R"("started": "2025-03-14T02:00:00+01:00")"),
            std::string::npos);
  EXPECT_NE(store_file_text(*store).find(R"("version": 1)"), std::string::npos);
}

// A missing file loads as Store{} with version 0. Saving it leaves no stats.json.tmp behind.
TEST_F(StoreFile, MissingFileGivesAnEmptyStoreWrittenWithVersionZero) {
  TempDir dir;
  Store store = load_store(dir.path());
  EXPECT_EQ(store, Store{});
  ASSERT_TRUE(save_store(dir.path(), store));
  EXPECT_EQ(read_file(dir / "stats.json"), "{\n  \"version\": 0,\n  \"sessions\": []\n}");
  EXPECT_FALSE(fs::exists(dir / "stats.json.tmp"));
}

TEST_F(StoreFile, LoadsWhatWasSaved) {
  TempDir dir;
  Store store = example_store();
  // save_store creates missing parent folders.
  ASSERT_TRUE(save_store(dir.path() / "nested" / "folder", store));
  EXPECT_EQ(load_store(dir.path() / "nested" / "folder"), store);
}

// A file that fails to parse loads as an empty store with version 0. The next save keeps its text
// as stats.json.damaged before writing the new file.
TEST_F(StoreFile, DamagedFileIsKeptBesideTheFirstSave) {
  TempDir dir;
  const std::string damaged = std::string(kExampleText) + ",";
  write_file(dir / "stats.json", damaged);

  Store store = load_store(dir.path());
  EXPECT_EQ(store.version, 0u);
  EXPECT_TRUE(store.sessions.empty());
  EXPECT_EQ(read_file(dir / "stats.json"), damaged) << "loading never touches the file";

  store.sessions = example_store().sessions;
  ASSERT_TRUE(save_store(dir.path(), store));
  EXPECT_EQ(read_file(dir / "stats.json.damaged"), damaged);
  EXPECT_EQ(load_store(dir.path()).sessions, store.sessions);
  // Later saves replace only stats.json.
  ASSERT_TRUE(save_store(dir.path(), store));
  EXPECT_EQ(read_file(dir / "stats.json.damaged"), damaged);
  EXPECT_FALSE(fs::exists(dir / "stats.json.damaged-2"));

  // A second damaged start keeps the first copy and adds another.
  write_file(dir / "stats.json", "[1, 2, 3]");
  // After another damaged load, the next save keeps the earlier copy and takes the next free name,
  // stats.json.damaged-2.
  Store again = load_store(dir.path());
  ASSERT_TRUE(save_store(dir.path(), again));
  EXPECT_EQ(read_file(dir / "stats.json.damaged"), damaged);
  EXPECT_EQ(read_file(dir / "stats.json.damaged-2"), "[1, 2, 3]");
  EXPECT_EQ(read_file(dir / "stats.json"), "{\n  \"version\": 0,\n  \"sessions\": []\n}");
}

// Loading a folder fails like damaged text, and the first save moves the whole folder, contents
// included, to stats.json.damaged.
TEST_F(StoreFile, UnreadableFileIsKeptToo) {
  TempDir dir;
  // A folder where stats.json belongs cannot be read as a file.
  fs::create_directories(dir / "stats.json" / "inside");
  Store store = load_store(dir.path());
  EXPECT_EQ(store.version, 0u);
  ASSERT_TRUE(save_store(dir.path(), store));
  EXPECT_TRUE(fs::is_directory(dir / "stats.json.damaged" / "inside"));
  EXPECT_EQ(load_store(dir.path()), Store{});
}

// Each failure gives an outermost message naming the step that failed, with the operating-system
// reason below it, and leaves the store passed in unchanged.
TEST_F(StoreFile, FailedSaveTellsWhyAndLeavesTheFileAsItWas) {
  struct Case {
    const char* what;
    // Prepares the data folder; returns the folder to save into.
    fs::path (*prepare)(const TempDir&);
    std::string (*message)(const fs::path&);
  };
  const Case cases[] = {
      {"data folder under a regular file",
       [](const TempDir& dir) {
         write_file(dir / "file", "x");
         return dir / "file" / "data";
       },
       [](const fs::path& data) { return "Could not create " + data.string(); }},
      {"folder in place of the temporary file",
       [](const TempDir& dir) {
         fs::create_directories(dir / "stats.json.tmp");
         return dir.path();
       },
       [](const fs::path& data) {
         return "Could not write " + (data / "stats.json.tmp").string();
       }},
      {"non-empty folder in place of stats.json",
       [](const TempDir& dir) {
         fs::create_directories(dir / "stats.json" / "inside");
         return dir.path();
       },
       [](const fs::path&) { return std::string("Could not save your stats"); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::path data = c.prepare(dir);
    Store store = example_store();
    auto saved = save_store(data, store);
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error().outermost(), c.message(data)) << c.what;
    EXPECT_GE(saved.error().chain().size(), 2u) << "the OS reason lies below: " << c.what;
    EXPECT_EQ(store, example_store()) << c.what;
  }
}

// The blocked temporary path makes the save fail before stats.json is touched, so the earlier
// contents remain.
TEST_F(StoreFile, FailedSaveKeepsThePreviousFile) {
  TempDir dir;
  Store store = example_store();
  ASSERT_TRUE(save_store(dir.path(), store));
  fs::create_directories(dir / "stats.json.tmp");
  store.sessions.clear();
  EXPECT_FALSE(save_store(dir.path(), store));
  EXPECT_EQ(read_file(dir / "stats.json"), kExampleText);
}

}  // namespace
}  // namespace qb
