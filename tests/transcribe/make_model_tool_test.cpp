// The model generator as a program, the way scripts and end-to-end tests use it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "transcribe/whisper_model.h"

namespace qb {
namespace {

int run(const std::string& arguments) {
  return std::system(
      (std::string(QB_MAKE_MODEL_PATH) + " " + arguments + " >/dev/null 2>&1").c_str());
}

TEST(MakeModelTool, WritesAParrotThatSaysTheGivenWords) {
  test::TempDir dir;
  const auto path = dir / "parrot.bin";
  ASSERT_EQ(run("--out " + path.string() + " --dims micro --parrot 'well damn'"), 0);
  auto model = load_whisper_model(path);
  ASSERT_TRUE(model) << model.error().outermost();
  auto recognizer = (*model)->make_recognizer();
  ASSERT_TRUE(recognizer);
  const std::vector<float> audio(2 * kSpeechSampleRate, 0.0f);
  auto segments = (*recognizer)->recognize(audio, {1, 0});
  ASSERT_TRUE(segments);
  EXPECT_EQ(*segments, std::vector<std::string>{" well damn"});
}

TEST(MakeModelTool, RefusesWhatItCannotWrite) {
  test::TempDir dir;
  const std::string out = (dir / "m.bin").string();
  EXPECT_NE(run("--dims micro"), 0);                   // no --out
  EXPECT_NE(run("--out " + out + " --dims huge"), 0);  // unknown dims
  EXPECT_NE(run("--out " + out + " --size 1000"), 0);  // below the natural size
  EXPECT_NE(run("--out " + dir.path().string()), 0);   // a folder in the way
  EXPECT_NE(
      run("--out " + out + " --parrot '" + std::string(40, 'a') + " b c d e f g h i j k l m n o'"),
      0);
}

}  // namespace
}  // namespace qb
