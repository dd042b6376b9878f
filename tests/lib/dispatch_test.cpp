#include "lib/dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "lib/app_state.h"
#include "lib/setup.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "support/test_setup.h"

namespace qb {
namespace {

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = setup_app(test::test_setup_options(dir.path() / "data"));
    ASSERT_TRUE(built) << built.error().outermost();
    state = std::move(*built);
  }

  std::optional<CommandReply> call(const std::string& name,
                                   std::variant<json::Value, RawBytes> args) {
    CommandCall c{name, std::move(args), &host};
    return dispatch_command(state.get(), c);
  }
  std::optional<CommandReply> call(const std::string& name, const char* args = "{}") {
    return call(name, json::Value::parse(args));
  }

  test::TempDir dir;
  test::RecordingHost host;
  std::unique_ptr<AppState> state;
};

TEST_F(DispatchTest, OnlyExactNamesAreCommands) {
  for (const char* name : {"get_settings", "data_folder", "save_settings"}) {
    EXPECT_TRUE(call(name, R"({"incoming": {}})").has_value()) << name;
  }
  for (const char* name :
       {"Get_settings", "get_settings ", " get_settings", "get_settings2", "get_setting", "",
        "start_model_download2", "get\tsettings", "a_name_of_nineteen_"}) {
    EXPECT_FALSE(call(name).has_value()) << name;
  }
  EXPECT_EQ(not_found_text("Models"), "Command Models not found");
}

TEST_F(DispatchTest, ArgumentErrors) {
  struct Case {
    std::variant<json::Value, RawBytes> args;
    const char* text;
  };
  const Case cases[] = {
      {json::Value::object(),
       "invalid args `incoming` for command `save_settings`: command save_settings missing "
       "required key incoming"},
      {json::Value::array(),
       "invalid args `incoming` for command `save_settings`: command save_settings missing "
       "required key incoming"},
      {RawBytes{"\x01\x02"},
       "invalid args `incoming` for command `save_settings`: command save_settings expected a "
       "value for key incoming but the IPC call used a bytes payload"},
      {json::Value::parse(R"({"incoming": null})"),
       "invalid args `incoming` for command `save_settings`: invalid type: null, expected struct "
       "Settings"},
      {json::Value::parse(R"({"incoming": {"model": "huge"}})"),
       "invalid args `incoming` for command `save_settings`: unknown variant `huge`, expected one "
       "of `tiny`, `base`, `small`"},
  };
  for (const auto& c : cases) {
    auto reply = call("save_settings", c.args);
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(json::Value::parse(reply->json), c.text);
  }
  // Nothing ran: no file, no window change.
  EXPECT_FALSE(std::filesystem::exists(state->data_dir / "settings.json"));
  EXPECT_FALSE(host.always_on_top.has_value());
}

TEST_F(DispatchTest, SaveSettingsNormalisesWritesAndAppliesInOrder) {
  auto reply = call("save_settings",
                    R"({"incoming": {"volume": 1.5, "inputGain": 2.5, "sound": "custom",
                        "alwaysOnTop": true}, "ignored": 1})");
  ASSERT_TRUE(reply && reply->ok) << (reply ? reply->json : "none");
  auto saved = json::Value::parse(reply->json);
  EXPECT_EQ(saved["volume"], 1.0);
  EXPECT_EQ(saved["sound"], "censor");
  EXPECT_EQ(state->input_gain->load(), 250u);
  EXPECT_EQ(host.always_on_top, true);
  EXPECT_EQ(read_settings(state->data_dir).volume, 1.0f);
  auto got = call("get_settings");
  EXPECT_EQ(got->json, reply->json);
}

TEST_F(DispatchTest, FailedSaveChangesNothingInMemory) {
  std::filesystem::create_directory(state->data_dir / "settings.json.tmp");
  auto before = call("get_settings")->json;
  auto reply = call("save_settings", R"({"incoming": {"volume": 0.2, "inputGain": 3,
                                          "alwaysOnTop": true}})");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(json::Value::parse(reply->json),
            "Could not write " + (state->data_dir / "settings.json.tmp").string());
  EXPECT_EQ(call("get_settings")->json, before);
  EXPECT_EQ(state->input_gain->load(), 100u);
  EXPECT_FALSE(host.always_on_top.has_value());
}

TEST_F(DispatchTest, CustomSoundThatCannotBeLoadedFailsBeforeWriting) {
  // The sound thread cannot open the file: its text is the reply and nothing is written.
  auto reply = call("save_settings",
                    R"({"incoming": {"sound": "custom", "customSound": "/nonexistent.wav"}})");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(json::Value::parse(reply->json), "Could not open /nonexistent.wav");
  EXPECT_FALSE(std::filesystem::exists(state->data_dir / "settings.json"));
}

TEST_F(DispatchTest, DataFolderIsThePathWithoutTrailingSeparator) {
  auto reply = call("data_folder");
  EXPECT_EQ(json::Value::parse(reply->json), (dir.path() / "data").string());
}

TEST_F(DispatchTest, StateBeforeSetupIsAnError) {
  CommandCall c{"get_settings", json::Value::object(), &host};
  auto reply = dispatch_command(nullptr, c);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
}

TEST(ResolveDataFolder, XdgDataHomeElseHomeLocalShare) {
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  const char* old_home = std::getenv("HOME");
  std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
  setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
  EXPECT_EQ(resolve_data_folder().value(), "/tmp/xdg-data/com.ferrowane.quibbet");
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(resolve_data_folder().value(), "/home/someone/.local/share/com.ferrowane.quibbet");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(resolve_data_folder().value(), "/home/someone/.local/share/com.ferrowane.quibbet");
  if (old_xdg) setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  if (old_home)
    setenv("HOME", saved_home.c_str(), 1);
  else
    unsetenv("HOME");
}

TEST(SetupApp, FileInPlaceOfTheDataFolderFailsWithTheOsText) {
  test::TempDir dir;
  test::write_file(dir / "data", "x");
  auto built = setup_app(test::test_setup_options(dir / "data"));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().outermost(), "Not a directory (os error 20)");
}

TEST(SetupApp, FirstStartCreatesTheFolderAndWritesNoFiles) {
  test::TempDir dir;
  auto built = setup_app(test::test_setup_options(dir / "a" / "b"));
  ASSERT_TRUE(built) << built.error().outermost();
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b"));
  for (const char* f : {"settings.json", "wordlist.json", "stats.json"}) {
    EXPECT_FALSE(std::filesystem::exists(dir / "a" / "b" / f)) << f;
  }
}

TEST(SetupApp, SettingsAreNormalisedAndMirroredInTheGainCell) {
  test::TempDir dir;
  test::write_file(dir / "settings.json", R"({"inputGain": 25, "sound": "custom"})");
  auto built = setup_app(test::test_setup_options(dir.path()));
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->input_gain->load(), 2000u);
  EXPECT_EQ((*built)->settings->value.sound, SoundId::kCensor);
  // The file is not rewritten at start-up.
  EXPECT_EQ(test::read_file(dir / "settings.json"), R"({"inputGain": 25, "sound": "custom"})");
}

}  // namespace
}  // namespace qb
