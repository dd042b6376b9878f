/*
 * Checks dispatch_command, which maps an exact command name to its body, converts the arguments
 * and returns a reply with an ok flag and JSON text, or nothing for an unknown name. A fixture
 * builds a fresh application state in a temporary folder and calls commands through a recording
 * host that remembers window changes. A routing table gives each command a prepared state and a
 * check that only that command's body could pass. Further tests cover argument errors and the
 * order in which save_settings writes and then applies. The rest cover data folder resolution from
 * the environment and how setup_app handles first start and odd files.
 */
#include "lib/dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/app_state.h"
#include "lib/mic_commands.h"
#include "lib/setup.h"
#include "lib/word_commands.h"
#include "model/catalogue.h"
#include "stats/session.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "support/test_setup.h"

namespace qb {
namespace {

class DispatchTest : public ::testing::Test {
 protected:
  // Each test starts from a state built in its own temporary folder, with a data subfolder that
  // setup_app creates.
  void SetUp() override {
    auto built = setup_app(test::test_setup_options(dir.path() / "data"));
    ASSERT_TRUE(built) << built.error().outermost();
    state = std::move(*built);
  }

  // The variant lets tests send raw bytes as well as JSON. Passing the host routes window calls
  // into it so tests can check them afterwards.
  std::optional<CommandReply> call(const std::string& name,
                                   std::variant<json::Value, RawBytes> args) {
    CommandCall c{name, std::move(args), &host};
    return dispatch_command(*state, c);
  }
  // Parses the args text first, since most tests pass literal JSON.
  std::optional<CommandReply> call(const std::string& name, const char* args = "{}") {
    return call(name, json::Value::parse(args));
  }

  test::TempDir dir;
  test::RecordingHost host;
  std::unique_ptr<AppState> state;
};

TEST_F(DispatchTest, OnlyExactNamesAreCommands) {
  for (const char* name : {"get_settings", "data_folder", "save_settings"}) {
    // save_settings fails on an empty incoming but still counts as found, because only a missing
    // reply means the name is unknown.
    EXPECT_TRUE(call(name, R"({"incoming": {}})").has_value()) << name;
  }
  // Near misses are not commands: changed case, a space or tab, a shorter or longer name, the
  // empty name, and names longer than any command.
  for (const char* name : {"Get_settings", "get_settings ", " get_settings", "get_settings2",
                           "get_setting", "", "start_model_download2", "get\tsettings",
                           "a_name_of_nineteen_", "a_name_longer_than_any_command_name"}) {
    EXPECT_FALSE(call(name).has_value()) << name;
  }
  EXPECT_EQ(not_found_text("Models"), "Command Models not found");
}

// Each command's name reaches its own body: every case is set up so that the
// answer (or its error text) is one that no other body gives for those
// arguments, and some check the state the body leaves behind.
struct RoutedCase {
  const char* name;
  const char* args;
  // What makes the answer this body's own; null when nothing is needed.
  void (*prepare)(AppState&);
  // The expected ok flag; when a command fails, its answer is the error text.
  bool ok;
  // Checks the parsed answer and, for some commands, the state the body leaves behind.
  bool (*own_answer)(const json::Value& answer, AppState& state);
};

// With a download flagged as running, start_model_download refuses with a text no other command
// gives.
void downloading(AppState& state) {
  state.downloading->store(true);
}

// A directory at the tiny model's file path makes delete_model fail to delete it.
void folder_in_place_of_tiny(AppState& state) {
  std::filesystem::create_directories(model_path(state.data_dir, ModelId::kTiny));
}

// Adds sessions a and b under the store's mutex, so delete_session and clear_all_stats have
// records to remove.
void two_records(AppState& state) {
  std::lock_guard lock(state.store->mutex);
  for (const char* id : {"a", "b"}) {
    Session record;
    record.id = id;
    record.name = id;
    state.store->value.sessions.push_back(record);
  }
}

std::vector<std::string> record_ids(AppState& state) {
  std::lock_guard lock(state.store->mutex);
  std::vector<std::string> ids;
  for (const Session& session : state.store->value.sessions) ids.push_back(session.id);
  return ids;
}

// A session in the slot with two slips of "damn"; it runs no threads.
void registered_session(AppState& state) {
  ActiveSession active;
  active.start = std::chrono::steady_clock::now();
  active.live = std::make_shared<Locked<Session>>();
  active.live->value.name = "Standup";
  // Two slips of one word, so the total reads 2 and dismissing one slip leaves 1.
  active.live->value.counts = {{"damn", 2}};
  active.live->value.slip_offsets = {1, 2};
  // The session is filled in first; only placing it in the slot happens under the slot's mutex.
  std::lock_guard slot(state.session_mutex);
  state.session.emplace(std::move(active));
}

bool session_registered(AppState& state) {
  std::lock_guard slot(state.session_mutex);
  return state.session.has_value();
}

// An ASSERT in a void helper only returns from the helper, so the routing test checks
// HasFatalFailure before it dispatches.
void mic_test_running(AppState& state) {
  ASSERT_TRUE(mic_test_start(state));
}

bool mic_test_on(AppState& state) {
  std::lock_guard test(state.mic_test_mutex);
  return state.mic_test.has_value();
}

// unallow_word needs zonk to be allowed already, so its answer can show the list emptied.
void zonk_allowed(AppState& state) {
  ASSERT_TRUE(allow_word(state, "zonk"));
}

// The value at a JSON pointer, or null where the answer has none: an answer of
// another shape reads as a mismatch, never as a crash.
json::Value at(const json::Value& answer, const std::string& pointer) {
  json::Value::json_pointer where(pointer);
  return answer.contains(where) ? answer[where] : json::Value();
}

// The word of that phrase in one tier of a word-list view; null when absent.
json::Value find_word(const json::Value& view, int tier_index, std::string_view phrase) {
  // Tiers are picked by position, and each tier in the view holds a words array.
  json::Value words = at(view, "/tiers/" + std::to_string(tier_index) + "/words");
  if (!words.is_array()) return json::Value();
  for (const json::Value& word : words) {
    if (at(word, "/phrase") == phrase) return word;
  }
  return json::Value();
}

// Each entry names one command, and all 29 names must differ.
const RoutedCase kRoutedCases[] = {
    {"get_settings", "{}", nullptr, true,
     [](const json::Value& a, AppState&) {
       // The default settings of a fresh state, compared whole.
       return a == json::Value::parse(R"({"inputDevice": null, "inputGain": 1, "sound": "censor",
           "volume": 0.8, "beepLength": 1, "customSound": null, "model": "base",
           "censor": "initial", "beepCooldownMs": 700, "showTranscript": true,
           "alwaysOnTop": false})");
     }},
    {"save_settings", "{}", nullptr, false,
     [](const json::Value& a, AppState&) {
       return a ==
              "invalid args `incoming` for command `save_settings`: command save_settings missing "
              "required key incoming";
     }},
    {"data_folder", "{}", nullptr, true,
     [](const json::Value& a, AppState& state) { return a == state.data_dir.string(); }},
    {"models", "{}", nullptr, true,
     [](const json::Value& a, AppState&) {
       // Three model sizes in the order tiny, base, small, none of them installed in a fresh
       // folder.
       return a.size() == 3 && at(a, "/0/size") == "tiny" && at(a, "/2/size") == "small" &&
              at(a, "/1/installed") == false;
     }},
    {"readiness", "{}", nullptr, true,
     [](const json::Value& a, AppState&) {
       return a == json::Value::parse(
                       R"({"modelInstalled": false, "model": "base", "hasMicrophone": true})");
     }},
    {"delete_model", R"({"size": "tiny"})", folder_in_place_of_tiny, false,
     [](const json::Value& a, AppState& state) {
       return a == "Could not delete " + model_path(state.data_dir, ModelId::kTiny).string();
     }},
    {"download_status", "{}", nullptr, true,
     [](const json::Value& a, AppState&) {
       return a == json::Value::parse(R"({"active": false, "fraction": 0, "downloadedBytes": 0,
           "totalBytes": 0, "error": null})");
     }},
    {"start_model_download", R"({"size": "tiny"})", downloading, false,
     [](const json::Value& a, AppState&) { return a == "A download is already running."; }},
    {"word_list", "{}", nullptr, true,
     [](const json::Value& a, AppState&) {
       // A fresh state shows four tiers and an empty list of user-allowed words.
       return at(a, "/tiers").size() == 4 && at(a, "/userAllowed") == json::Value::array();
     }},
    {"add_word", R"({"phrase": "Zonk", "tier": "strong"})", nullptr, true,
     [](const json::Value& a, AppState&) {
       // The phrase is stored in lower case and lands in tier index 1, where this view puts the
       // strong tier.
       return at(find_word(a, 1, "zonk"), "/custom") == true;
     }},
    {"set_word_enabled", R"({"phrase": "damn", "enabled": false})", nullptr, true,
     [](const json::Value& a, AppState&) {
       return at(find_word(a, 0, "damn"), "/enabled") == false;
     }},
    {"set_tier_enabled", R"({"tier": "blasphemy", "enabled": true})", nullptr, true,
     [](const json::Value& a, AppState&) {
       return at(a, "/tiers/2/tier") == "blasphemy" && at(a, "/tiers/2/enabled") == true;
     }},
    {"allow_word", R"({"phrase": "Zonk"})", nullptr, true,
     [](const json::Value& a, AppState&) {
       // allow_word also lowers Zonk to zonk.
       return at(a, "/userAllowed") == json::Value::array({"zonk"});
     }},
    {"unallow_word", R"({"phrase": "zonk"})", zonk_allowed, true,
     [](const json::Value& a, AppState&) { return at(a, "/userAllowed") == json::Value::array(); }},
    {"history", R"({"range": "week"})", nullptr, true,
     [](const json::Value& a, AppState&) { return at(a, "/range") == "week"; }},
    {"rename_session", R"({"id": "nope", "name": "x"})", nullptr, false,
     [](const json::Value& a, AppState&) { return a == "That session is gone."; }},
    {"delete_session", R"({"id": "a"})", two_records, true,
     [](const json::Value& a, AppState& state) {
       // Deleting a leaves only b in the store.
       return a.is_null() && record_ids(state) == std::vector<std::string>{"b"};
     }},
    {"clear_all_stats", "{}", two_records, true,
     [](const json::Value& a, AppState& state) {
       return a.is_null() && record_ids(state).empty();
     }},
    {"sounds", "{}", nullptr, true,
     [](const json::Value& a, AppState&) {
       return a.size() == 8 && at(a, "/0/id") == "censor" && at(a, "/7/id") == "custom";
     }},
    {"test_sound", R"({"sound": "huge"})", nullptr, false,
     [](const json::Value& a, AppState&) {
       return a ==
              "invalid args `sound` for command `test_sound`: unknown variant `huge`, expected one "
              "of `censor`, `double-beep`, `air-horn`, `bell`, `boing`, `buzzer`, `tick`, `custom`";
     }},
    {"set_custom_sound", R"({"path": "/nonexistent.wav"})", nullptr, false,
     [](const json::Value& a, AppState&) { return a == "Could not open /nonexistent.wav"; }},
    {"start_session", R"({"name": "x"})", nullptr, false,
     [](const json::Value& a, AppState&) {
       // A fresh folder holds no model, so start_session refuses.
       return a == "The speech model isn't downloaded yet \u2014 get it in Settings.";
     }},
    {"stop_session", "{}", registered_session, true,
     [](const json::Value& a, AppState& state) {
       // stop_session returns the final view with listening off and empties the slot, while
       // session_snapshot below leaves the session in place.
       return at(a, "/name") == "Standup" && at(a, "/total") == 2 && at(a, "/listening") == false &&
              !session_registered(state);
     }},
    {"session_snapshot", "{}", registered_session, true,
     [](const json::Value& a, AppState& state) {
       return at(a, "/name") == "Standup" && at(a, "/total") == 2 && at(a, "/listening") == true &&
              session_registered(state);
     }},
    {"dismiss_slip", R"({"phrase": "damn"})", registered_session, true,
     [](const json::Value& a, AppState&) {
       return at(a, "/total") == 1 && at(a, "/listening") == true;
     }},
    {"inputs", "{}", nullptr, true,
     [](const json::Value& a, AppState&) {
       // The fake layer's single input, marked as the default.
       return a == json::Value::parse(R"([{"name": "USB Mic", "isDefault": true}])");
     }},
    {"mic_test_start", "{}", nullptr, true,
     [](const json::Value& a, AppState& state) { return a == "USB Mic" && mic_test_on(state); }},
    {"mic_test_stop", "{}", mic_test_running, true,
     [](const json::Value& a, AppState& state) { return a.is_null() && !mic_test_on(state); }},
    {"mic_level", "{}", nullptr, true,
     [](const json::Value& a, AppState&) { return a.is_number() && a == 0; }},
};

TEST(DispatchRouting, EveryCommandNameReachesItsOwnBody) {
  std::set<std::string_view> names;
  for (const RoutedCase& c : kRoutedCases) names.insert(c.name);
  // A repeated name would shrink the set and fail this count.
  EXPECT_EQ(names.size(), 29u) << "one case per command";

  for (const RoutedCase& c : kRoutedCases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder and audio layer, so no state carries over between commands.
    test::TempDir dir;
    auto layer = std::make_shared<test::FakeAudioLayer>();
    layer->set_outputs({{"speakers", "Speakers"}}, "speakers");
    // A single input named USB Mic, which is the answer the inputs and mic_test_start cases
    // expect.
    layer->set_inputs({{"usb", "USB Mic"}}, "usb");
    auto built = setup_app(test::test_setup_options(dir.path(), layer));
    ASSERT_TRUE(built) << built.error().outermost();
    AppState& state = **built;
    if (c.prepare) c.prepare(state);
    // Stops before dispatch when prepare hit a fatal assertion.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    test::RecordingHost host;
    // The layer pointer lets audio commands reach the fake devices.
    CommandCall call{c.name, json::Value::parse(c.args), &host, layer.get()};
    auto reply = dispatch_command(state, call);
    ASSERT_TRUE(reply.has_value()) << "not found";
    EXPECT_EQ(reply->ok, c.ok) << reply->json;
    EXPECT_TRUE(c.own_answer(json::Value::parse(reply->json), state)) << reply->json;
  }
}

TEST_F(DispatchTest, ArgumentErrors) {
  struct Case {
    std::variant<json::Value, RawBytes> args;
    const char* text;
  };
  // Each bad argument shape gets its own text: a missing key for an object or an array, a bytes
  // payload, a null, and an unknown model size.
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

// Volume 1.5 is capped at 1.0, and a custom sound with no file falls back to censor. Gain 2.5 goes
// into the cell as 250, and the extra key is dropped. The file is written, the host gets
// always-on-top, and get_settings then returns the same JSON.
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
  bool unread = true;
  // read_settings clears unread when it found and read the file.
  EXPECT_EQ(read_settings(state->data_dir, unread).volume, 1.0f);
  EXPECT_FALSE(unread);
  auto got = call("get_settings");
  EXPECT_EQ(got->json, reply->json);
}

TEST_F(DispatchTest, FailedSaveChangesNothingInMemory) {
  // A directory where the temporary settings file goes makes the write fail.
  std::filesystem::create_directory(state->data_dir / "settings.json.tmp");
  auto before = call("get_settings")->json;
  auto reply = call("save_settings", R"({"incoming": {"volume": 0.2, "inputGain": 3,
                                          "alwaysOnTop": true}})");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(json::Value::parse(reply->json),
            "Could not write " + (state->data_dir / "settings.json.tmp").string());
  EXPECT_EQ(call("get_settings")->json, before);
  // 100 is the default gain of 1 in the cell, so nothing was applied, and the host was never told
  // either: the write comes before any change.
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
  // The answer is exactly dir/data, with no trailing separator.
  EXPECT_EQ(json::Value::parse(reply->json), (dir.path() / "data").string());
}

// The environment values are copied into strings because later setenv calls may change what getenv
// pointed at. Both variables are restored at the end.
TEST(ResolveDataFolder, XdgDataHomeElseHomeLocalShare) {
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  const char* old_home = std::getenv("HOME");
  std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
  setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
  EXPECT_EQ(resolve_data_folder().value(), "/tmp/xdg-data/com.ferrowane.quibbet");
  // A relative XDG_DATA_HOME is ignored and the folder falls back to HOME under .local/share, the
  // same as when the variable is unset.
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

// A file where the folder should be makes setup_app fail with the operating system's own text.
TEST(SetupApp, FileInPlaceOfTheDataFolderFailsWithTheOsText) {
  test::TempDir dir;
  test::write_file(dir / "data", "x");
  auto built = setup_app(test::test_setup_options(dir / "data"));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().outermost(), "Not a directory (os error 20)");
}

// setup_app creates missing parent folders but writes no file until something is saved.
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
  // The stored 25 becomes 2000 in the cell, which is 20 on the same hundredths scale that turns
  // 2.5 into 250. A custom sound with no file reverts to censor in memory.
  EXPECT_EQ((*built)->input_gain->load(), 2000u);
  EXPECT_EQ((*built)->settings->value.sound, SoundId::kCensor);
  // The file is not rewritten at start-up.
  EXPECT_EQ(test::read_file(dir / "settings.json"), R"({"inputGain": 25, "sound": "custom"})");
}

}  // namespace
}  // namespace qb
