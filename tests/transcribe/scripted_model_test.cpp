// The scripted recogniser: texts pass by pass from a script file.
#include "transcribe/scripted_model.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace qb {
namespace {

using Segments = std::vector<std::string>;

// Makes one recogniser and runs `passes` passes over the same second of audio (16000 samples at
// 0.1). Because each call makes a new recogniser, each call starts from the script's first pass.
std::vector<Result<Segments>> run_passes(const SpeechModel& model, int passes) {
  auto recognizer = model.make_recognizer();
  EXPECT_TRUE(recognizer);
  std::vector<Result<Segments>> results;
  const std::vector<float> audio(16000, 0.1f);
  for (int i = 0; i < passes; ++i) {
    results.push_back((*recognizer)->recognize(audio, {1, 0}));
  }
  return results;
}

// Script entries map to passes in order. A list gives those segments, an empty list gives none,
// and null gives a failed pass with kPassFailedError. Once the script runs out, every further pass
// returns nothing. Asides such as "(laughs)" come back as written.
TEST(ScriptedModel, ReturnsTheScriptPassByPassThenNothing) {
  test::TempDir dir;
  test::write_file(dir / "script.json",
                   R"js([["Oh"], ["Oh", " damn."], [], null, ["(laughs)", "*", "[ ok"]])js");
  auto script = read_recognition_script(dir / "script.json");
  ASSERT_TRUE(script) << script.error().outermost();
  auto model = make_scripted_model(std::move(*script));

  auto results = run_passes(*model, 7);
  ASSERT_TRUE(results[0] && results[1] && results[2]);
  EXPECT_EQ(*results[0], Segments{"Oh"});
  EXPECT_EQ(*results[1], (Segments{"Oh", " damn."}));
  EXPECT_EQ(*results[2], Segments{});
  ASSERT_FALSE(results[3]);
  EXPECT_EQ(results[3].error().outermost(), kPassFailedError);
  ASSERT_TRUE(results[4] && results[5] && results[6]);
  EXPECT_EQ(*results[4], (Segments{"(laughs)", "*", "[ ok"}));
  EXPECT_EQ(*results[5], Segments{});
  EXPECT_EQ(*results[6], Segments{});

  // A new recogniser (the next session) starts the script again.
  auto again = run_passes(*model, 1);
  ASSERT_TRUE(again[0]);
  EXPECT_EQ(*again[0], Segments{"Oh"});
}

// A script built in process skips JSON parsing, so its bytes reach the caller exactly as given,
// even a cut-off UTF-8 sequence.
TEST(ScriptedModel, InProcessScriptsMayHoldInvalidUtf8) {
  auto model = make_scripted_model({Segments{"caf\xc3", " ok"}});
  auto results = run_passes(*model, 1);
  ASSERT_TRUE(results[0]);
  EXPECT_EQ(*results[0], (Segments{"caf\xc3", " ok"}));
}

// Every bad file gives the same outer message naming the file. Where a reason is set, it must be
// the chain entry just before the last one, and the pass numbers in it count from 1.
TEST(ScriptedModel, UnreadableScriptsAreErrors) {
  test::TempDir dir;
  struct BadScript {
    const char* bytes;
    const char* reason;
  };
  const BadScript cases[] = {
      {"", nullptr},
      {"[[\"a\"]] x", nullptr},
      {R"({"passes": []})", "invalid type: map, expected a sequence of passes"},
      {R"([["a"], "b"])", "pass 2"},
      {R"([["a", 5]])", "pass 1"},
  };
  for (const BadScript& bad : cases) {
    test::write_file(dir / "bad.json", bad.bytes);
    auto script = read_recognition_script(dir / "bad.json");
    ASSERT_FALSE(script) << bad.bytes;
    EXPECT_EQ(script.error().outermost(),
              "Could not read the recognition script " + (dir / "bad.json").string());
    if (bad.reason) {
      const auto& chain = script.error().chain();
      EXPECT_EQ(chain[chain.size() - 2], bad.reason) << bad.bytes;
    }
  }
  // A script file that does not exist is also an error.
  EXPECT_FALSE(read_recognition_script(dir / "absent.json"));
}

}  // namespace
}  // namespace qb
