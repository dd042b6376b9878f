/*
 * Tests how the settings file is read, limited and written. parse_settings_file takes a JSON
 * object, or a short array read by position, and skips unknown members. Any bad member rejects the
 * whole file. read_settings falls back to defaults and sets its unread flag when a file exists but
 * does not parse. write_settings_file uses that flag to copy the file aside, under .damaged and
 * then .damaged-2, before writing through settings.json.tmp and a rename. normalize_settings
 * clamps values after parsing; settings_file_text and settings_json give the pretty and compact
 * forms.
 */
#include "lib/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace qb {
namespace {

// Default settings with one lambda's changes, so each case states only what differs.
Settings with(auto change) {
  Settings s;
  change(s);
  return s;
}

// What a start-up reads from `dir`, for tests about what was written.
Settings read_back(const std::filesystem::path& dir) {
  // The unread flag is dropped; only the settings matter here.
  bool unread = false;
  return read_settings(dir, unread);
}

// A save by a run whose start-up read a good file or none.
Result<> write_fresh(const std::filesystem::path& dir, const Settings& settings) {
  // A false flag means nothing is copied aside before the write.
  bool keep_unread_file = false;
  return write_settings_file(dir, settings, keep_unread_file);
}

TEST(ReadSettings, AcceptedFiles) {
  struct Case {
    const char* name;
    const char* file;
    Settings expected;
  };
  const Case cases[] = {
      {"empty object", "{}", Settings{}},
      {"whitespace around", " \r\n\t{}\n ", Settings{}},
      {"volume above the limit is read as is", R"({"volume": 7})",
       with([](Settings& s) { s.volume = 7.0f; })},
      {"enum one-member object form", R"({"sound": {"bell": null}})",
       with([](Settings& s) { s.sound = SoundId::kBell; })},
      {"unknown members skipped, even repeated", R"({"theme": 1, "theme": [2], "model": "tiny"})",
       with([](Settings& s) { s.model = ModelId::kTiny; })},
      {"short array by position", R"(["Mic 1", 2])", with([](Settings& s) {
         s.input_device = "Mic 1";
         s.input_gain = 2.0f;
       })},
      {"exponent and fraction forms for floats", R"({"inputGain": 25e-1, "beepLength": 1})",
       with([](Settings& s) {
         s.input_gain = 2.5f;
         s.beep_length = 1.0f;
       })},
      {"magnitude past single precision is infinite", R"({"inputGain": 1e39})",
       with([](Settings& s) { s.input_gain = HUGE_VALF; })},
      {"largest cool-down", R"({"beepCooldownMs": 18446744073709551615})",
       with([](Settings& s) { s.beep_cooldown_ms = 18446744073709551615ull; })},
      {"custom sound path with escapes", R"({"sound": "custom", "customSound": "C:\\a\\b.wav"})",
       with([](Settings& s) {
         s.sound = SoundId::kCustom;
         s.custom_sound = "C:\\a\\b.wav";
       })},
      {"all fields", R"({"inputDevice": null, "inputGain": 1.5, "sound": "tick", "volume": 0.25,
          "beepLength": 2.0, "customSound": null, "model": "small", "censor": "vowels",
          "beepCooldownMs": 0, "showTranscript": false, "alwaysOnTop": true})",
       with([](Settings& s) {
         s.input_gain = 1.5f;
         s.sound = SoundId::kTick;
         s.volume = 0.25f;
         s.beep_length = 2.0f;
         s.model = ModelId::kSmall;
         s.censor = CensorStyle::kVowels;
         s.beep_cooldown_ms = 0;
         s.show_transcript = false;
         s.always_on_top = true;
       })},
  };
  for (const auto& c : cases) {
    auto settings = parse_settings_file(c.file);
    ASSERT_TRUE(settings.has_value()) << c.name;
    EXPECT_EQ(*settings, c.expected) << c.name;
  }
}

TEST(ReadSettings, UnusableFilesAreSetAsideWhole) {
  // One bad member loses the whole file. Sound names are case-sensitive, and the object form must
  // hold exactly one member, with a null value. Cool-downs must be plain non-negative integers.
  // The positional array is rejected with twelve elements, one more than the eleven fields.
  const char* cases[] = {
      "",
      "\xEF\xBB\xBF{}",                          // byte-order mark
      R"({"volume": 0.5} x)",                    // text after the value
      R"({"volume": 0.5,})",                     // trailing comma
      R"({"volume": "loud", "model": "tiny"})",  // wrong form, good fields lost too
      R"({"volume": 0.5, "volume": 0.6})",       // one of ours twice
      R"({"beepCooldownMs": 700.0})",
      R"({"beepCooldownMs": 7e2})",
      R"({"beepCooldownMs": -1})",
      R"({"beepCooldownMs": 18446744073709551616})",
      R"({"sound": "Bell"})",
      R"({"sound": {"bell": null, "tick": null}})",
      R"({"sound": {"bell": 1}})",
      R"({"inputGain": 1e400})",  // beyond double precision
      R"({"inputGain": null})",
      R"({"showTranscript": 1})",
      R"({"inputDevice": 5})",
      "{\"inputDevice\": \"\xC3\x28\"}",  // invalid UTF-8
      R"([null, 1, "censor", 0.8, 1, null, "base", "initial", 700, true, false, 1])",
      R"("settings")",
      "42",
      R"({"volume": 0.5} {})",
  };
  for (const char* file : cases) {
    EXPECT_FALSE(parse_settings_file(file).has_value()) << file;
  }
}

TEST(ReadSettings, MissingOrDamagedFileGivesDefaultsAndIsLeftAlone) {
  test::TempDir dir;
  bool unread = true;
  // A missing file gives defaults, clears the flag and is not created.
  EXPECT_EQ(read_settings(dir.path(), unread), Settings{});
  EXPECT_FALSE(unread) << "a missing file has nothing to keep";
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
  // The bad model makes the whole file unreadable, so its good volume is lost too.
  test::write_file(dir / "settings.json", R"({"volume": 0.5, "model": "nope"})");
  EXPECT_EQ(read_settings(dir.path(), unread), Settings{});
  EXPECT_TRUE(unread) << "a damaged file is kept at the first save";
  EXPECT_EQ(test::read_file(dir / "settings.json"), R"({"volume": 0.5, "model": "nope"})");
}

TEST(ReadSettings, APipeInItsPlaceGivesTheDefaultsAtOnce) {
  test::TempDir dir;
  // A FIFO in place of the file: the read returns at once with defaults and marks the file unread.
  ASSERT_EQ(::mkfifo((dir / "settings.json").c_str(), 0644), 0);
  bool unread = false;
  EXPECT_EQ(read_settings(dir.path(), unread), Settings{});  // no writer ever comes
  EXPECT_TRUE(unread);
}

TEST(WriteSettingsFile, KeepsAFileThatDidNotReadAtStartBeforeReplacingIt) {
  test::TempDir dir;
  const std::string damaged = R"({"volume": 0.5, "model": "nope"})";
  test::write_file(dir / "settings.json", damaged);
  bool unread = false;
  ASSERT_EQ(read_settings(dir.path(), unread), Settings{});
  // The save copies the unread file aside, then clears the flag.
  ASSERT_TRUE(write_settings_file(dir.path(), Settings{}, unread));
  EXPECT_FALSE(unread);
  EXPECT_EQ(test::read_file(dir / "settings.json.damaged"), damaged);
  EXPECT_EQ(test::read_file(dir / "settings.json"), settings_file_text(Settings{}));

  // The next save replaces the file without a copy, even one damaged since.
  test::write_file(dir / "settings.json", "{\"volume\": ");
  ASSERT_TRUE(write_settings_file(dir.path(), Settings{}, unread));
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.damaged-2"));

  // Damaged at a later start: kept under the next name; the first copy stays.
  test::write_file(dir / "settings.json", "{\"volume\": ");
  // A new read sets the flag again; .damaged is taken, so the copy goes to .damaged-2.
  ASSERT_EQ(read_settings(dir.path(), unread), Settings{});
  ASSERT_TRUE(write_settings_file(dir.path(), Settings{}, unread));
  EXPECT_EQ(test::read_file(dir / "settings.json.damaged"), damaged);
  EXPECT_EQ(test::read_file(dir / "settings.json.damaged-2"), "{\"volume\": ");
}

TEST(WriteSettingsFile, KeepsAPipeAsideAndWritesInItsPlace) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "settings.json").c_str(), 0644), 0);
  bool unread = false;
  ASSERT_EQ(read_settings(dir.path(), unread), Settings{});
  ASSERT_TRUE(write_settings_file(dir.path(), Settings{}, unread));
  EXPECT_EQ(test::read_file(dir / "settings.json"), settings_file_text(Settings{}));
  struct stat info {};
  // lstat looks at the moved entry itself: the pipe was set aside, not written into.
  ASSERT_EQ(::lstat((dir / "settings.json.damaged").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST(ReadSettingsValue, ErrorsCarryTheReadersText) {
  using json::Value;
  auto error_of = [](const Value& v) {
    auto r = read_settings_value(v);
    return r ? std::string("ok") : r.error().outermost();
  };
  EXPECT_EQ(error_of(Value("x")), "invalid type: string \"x\", expected struct Settings");
  EXPECT_EQ(error_of(Value::parse(R"({"sound": "Bell"})")),
            "unknown variant `Bell`, expected one of `censor`, `double-beep`, `air-horn`, `bell`, "
            "`boing`, `buzzer`, `tick`, `custom`");
  EXPECT_EQ(error_of(Value::parse(R"({"showTranscript": "yes"})")),
            "invalid type: string \"yes\", expected a boolean");
  // 1.5 is read without error, because limits are applied only by normalize_settings.
  EXPECT_EQ(error_of(Value::parse(R"({"volume": 1.5})")), "ok");
}

TEST(NormalizeSettings, Limits) {
  struct Case {
    float gain_in, gain_out;
  };
  // Zero, infinities and NaN fall back to 1, gains above 20 are cut to 20, and 2.5 is kept.
  for (auto [in, out] : {Case{0, 1}, Case{25, 20}, Case{HUGE_VALF, 1}, Case{-HUGE_VALF, 1},
                         Case{std::nanf(""), 1}, Case{2.5f, 2.5f}}) {
    EXPECT_EQ(normalize_settings(with([&](Settings& s) { s.input_gain = in; })).input_gain, out)
        << in;
  }
  // Volume is clamped to 0..1, beep length to 0.5..2 and the cool-down to at most 5000 ms; a
  // custom sound with no file set falls back to censor; an empty device name stays empty.
  Settings s = normalize_settings(with([](Settings& s) {
    s.volume = 1.5f;
    s.beep_length = 0.1f;
    s.beep_cooldown_ms = 9000;
    s.sound = SoundId::kCustom;
    s.input_device = "";
  }));
  EXPECT_EQ(s.volume, 1.0f);
  EXPECT_EQ(s.beep_length, 0.5f);
  EXPECT_EQ(s.beep_cooldown_ms, 5000u);
  EXPECT_EQ(s.sound, SoundId::kCensor);
  EXPECT_EQ(s.input_device, "");
  EXPECT_EQ(normalize_settings(with([](Settings& s) { s.beep_cooldown_ms = 0; })).beep_cooldown_ms,
            0u);
  EXPECT_EQ(normalize_settings(with([](Settings& s) { s.volume = -2; })).volume, 0.0f);
  EXPECT_EQ(normalize_settings(with([](Settings& s) { s.beep_length = 7; })).beep_length, 2.0f);
}

// Gain × 100, truncated: 1.239 gives 123.9 and then 123; negatives give 0, and huge values stop at
// the unsigned 32-bit maximum.
TEST(GainCell, InputGainTimesHundredTruncated) {
  EXPECT_EQ(gain_cell_value(1.0f), 100u);
  EXPECT_EQ(gain_cell_value(20.0f), 2000u);
  EXPECT_EQ(gain_cell_value(2.5f), 250u);
  EXPECT_EQ(gain_cell_value(1.239f), 123u);
  EXPECT_EQ(gain_cell_value(-1.0f), 0u);
  EXPECT_EQ(gain_cell_value(1e30f), 4294967295u);
}

// Whole floats keep their ".0", and the absent device and custom sound are written as null.
TEST(WriteSettings, DefaultsAreThirteenLines) {
  EXPECT_EQ(settings_file_text(Settings{}),
            "{\n"
            "  \"inputDevice\": null,\n"
            "  \"inputGain\": 1.0,\n"
            "  \"sound\": \"censor\",\n"
            "  \"volume\": 0.8,\n"
            "  \"beepLength\": 1.0,\n"
            "  \"customSound\": null,\n"
            "  \"model\": \"base\",\n"
            "  \"censor\": \"initial\",\n"
            "  \"beepCooldownMs\": 700,\n"
            "  \"showTranscript\": true,\n"
            "  \"alwaysOnTop\": false\n"
            "}");
  EXPECT_EQ(settings_json(Settings{}),
            R"({"inputDevice":null,"inputGain":1.0,"sound":"censor","volume":0.8,"beepLength":1.0,)"
            R"("customSound":null,"model":"base","censor":"initial","beepCooldownMs":700,)"
            R"("showTranscript":true,"alwaysOnTop":false})");
}

TEST(WriteSettings, RoundTripThroughTheFile) {
  test::TempDir dir;
  Settings s = with([](Settings& s) {
    s.input_device = "USB \"Mic\" \\ 2";
    // 0.1f × 30 is not exactly 3 in float, so this checks that the written number reads back bit
    // for bit.
    s.input_gain = 0.1f * 30;
    s.volume = 0.1f;
    s.custom_sound = "/home/u/sounds/ding\n.wav";
    s.sound = SoundId::kCustom;
    s.censor = CensorStyle::kVowels;
  });
  // The nested folders do not exist yet, so the write has to create them.
  ASSERT_TRUE(write_fresh(dir.path() / "nested" / "folder", s));
  EXPECT_EQ(read_back(dir.path() / "nested" / "folder"), s);
  std::string text = test::read_file(dir.path() / "nested" / "folder" / "settings.json");
  // 0.1f is written in its shortest form.
  EXPECT_NE(text.find("\"volume\": 0.1,"), std::string::npos);
  EXPECT_NE(text.find(R"("inputDevice": "USB \"Mic\" \\ 2")"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nested" / "folder" / "settings.json.tmp"));
}

TEST(WriteSettings, AStaleLongerTemporaryFileLeavesNothingBehind) {
  test::TempDir dir;
  // Left by a write that died before its rename, and longer than any settings.
  test::write_file(dir.path() / "settings.json.tmp", std::string(4096, 'x'));
  Settings s = with([](Settings& s) { s.volume = 0.25f; });
  ASSERT_TRUE(write_fresh(dir.path(), s));
  std::string text = test::read_file(dir.path() / "settings.json");
  EXPECT_EQ(text.find('x'), std::string::npos) << text;
  EXPECT_EQ(read_back(dir.path()), s);
}

TEST(WriteSettings, FailuresNameTheStepAndKeepTheOldFile) {
  test::TempDir dir;
  test::write_file(dir / "settings.json", "{}");
  // A folder where the temporary file must go: the write fails.
  std::filesystem::create_directory(dir / "settings.json.tmp");
  // A folder at the temporary path fails the write; the error names the path, the OS cause comes
  // first in the chain, and the old file is untouched.
  auto r = write_fresh(dir.path(), Settings{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "Could not write " + (dir / "settings.json.tmp").string());
  EXPECT_EQ(r.error().chain().front(), "Is a directory (os error 21)");
  EXPECT_EQ(test::read_file(dir / "settings.json"), "{}");

  // A non-empty folder where settings.json must go: the rename fails.
  test::TempDir other;
  std::filesystem::create_directories(other / "settings.json" / "inside");
  // The rename onto a non-empty folder fails, and the temporary file is left holding the new text.
  auto renamed = write_fresh(other.path(), Settings{});
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().outermost(), "Could not save your settings");
  EXPECT_EQ(test::read_file(other / "settings.json.tmp"), settings_file_text(Settings{}));

  // The data folder cannot be created under a regular file: the OS text alone.
  test::TempDir third;
  test::write_file(third / "file", "x");
  // Creating the data folder under a regular file fails, and the OS text is the whole error.
  auto created = write_fresh(third / "file" / "data", Settings{});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().outermost(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace qb
