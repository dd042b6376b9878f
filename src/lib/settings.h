// The user's eleven settings, their limits, and settings.json.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_read.h"

namespace qb {

enum class SoundId : std::uint8_t {
  kCensor,
  kDoubleBeep,
  kAirHorn,
  kBell,
  kBoing,
  kBuzzer,
  kTick,
  kCustom
};
enum class ModelId : std::uint8_t { kTiny, kBase, kSmall };
enum class CensorStyle : std::uint8_t { kInitial, kVowels };

inline constexpr std::array<std::string_view, 8> kSoundWords = {
    "censor", "double-beep", "air-horn", "bell", "boing", "buzzer", "tick", "custom"};
inline constexpr std::array<std::string_view, 3> kModelWords = {"tiny", "base", "small"};
inline constexpr std::array<std::string_view, 2> kCensorWords = {"initial", "vowels"};

inline std::string_view word(SoundId id) {
  return kSoundWords[static_cast<std::size_t>(id)];
}
inline std::string_view word(ModelId id) {
  return kModelWords[static_cast<std::size_t>(id)];
}
inline std::string_view word(CensorStyle id) {
  return kCensorWords[static_cast<std::size_t>(id)];
}

struct Settings {
  std::optional<std::string> input_device;
  float input_gain = 1.0f;
  SoundId sound = SoundId::kCensor;
  float volume = 0.8f;
  float beep_length = 1.0f;
  std::optional<std::string> custom_sound;
  ModelId model = ModelId::kBase;
  CensorStyle censor = CensorStyle::kInitial;
  std::uint64_t beep_cooldown_ms = 700;
  bool show_transcript = true;
  bool always_on_top = false;

  bool operator==(const Settings&) const = default;
};

Result<SoundId> read_sound_value(const json::Value& value);
Result<ModelId> read_model_value(const json::Value& value);
Result<CensorStyle> read_censor_value(const json::Value& value);

// settings.json as read at start-up; never fails (defaults for anything unusable).
Settings read_settings(const std::filesystem::path& data_dir);
// The same rules on the bytes of a file, for tests and fuzzing.
std::optional<Settings> parse_settings_file(std::string_view bytes);
// The save_settings argument: an object or an array; errors carry the JSON reader's text.
Result<Settings> read_settings_value(const json::Value& value);
Settings normalize_settings(Settings settings);

// inputGain x 100 for the gain cell, formed in single precision, truncated, saturated.
std::uint32_t gain_cell_value(float input_gain);

// Compact JSON of the record, keys in declared order.
std::string settings_json(const Settings& settings);
// The exact settings.json text (pretty, no final line break).
std::string settings_file_text(const Settings& settings);
// Writes settings.json through settings.json.tmp and a rename.
Result<> write_settings_file(const std::filesystem::path& data_dir, const Settings& settings);

}  // namespace qb
