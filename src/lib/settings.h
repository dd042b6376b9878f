// The user's eleven settings, their limits, and settings.json.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_read.h"
#include "beep/sound_id.h"
#include "matcher/censor_style.h"
#include "model/model_id.h"

namespace qb {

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

// settings.json as read at start-up; never fails (defaults for anything
// unusable). Sets `keep_unread_file` when something stood at the name but gave
// no settings, for write_settings_file to keep it aside.
Settings read_settings(const std::filesystem::path& data_dir, bool& keep_unread_file);
// The same rules on the bytes of a file, for tests and fuzzing.
std::optional<Settings> parse_settings_file(std::string_view bytes);
// The save_settings argument: an object or an array; errors carry the JSON reader's text.
Result<Settings> read_settings_value(const json::Value& value);
Settings normalize_settings(Settings settings);

// inputGain in the gain cell's unit (kGainCellScale), formed in single
// precision, truncated, saturated.
std::uint32_t gain_cell_value(float input_gain);

// Compact JSON of the record, keys in declared order.
std::string settings_json(const Settings& settings);
// The exact settings.json text (pretty, no final line break).
std::string settings_file_text(const Settings& settings);
// Writes settings.json through settings.json.tmp and a rename (save_file). A
// settings.json that did not read at start-up (`keep_unread_file`, from
// read_settings) is first kept aside, so no hand edit is lost.
Result<> write_settings_file(const std::filesystem::path& data_dir, const Settings& settings,
                             bool& keep_unread_file);

}  // namespace qb
