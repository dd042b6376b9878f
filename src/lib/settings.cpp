/*
 * Reads, checks, clamps and writes the user's settings. Each of the eleven keys is tied by
 * position to a reader in kFieldReaders. The readers accept an object, with members in any order
 * and unknown members ignored, or an array in key order that may be shorter. parse_settings_file
 * also refuses repeated members of known fields. normalize_settings applies the limits, and
 * write_members writes the keys in the same order for both the compact and the pretty text.
 */
#include "lib/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "audio/cell_scales.h"
#include "base/json_write.h"
#include "base/regular_file.h"
#include "base/save_file.h"

namespace qb {
namespace {

constexpr const char* kSettingsFile = "settings.json";

// The order here must match kFieldReaders and the array form's positions.
constexpr std::array<std::string_view, 11> kKeys = {
    "inputDevice", "inputGain", "sound",          "volume",         "beepLength", "customSound",
    "model",       "censor",    "beepCooldownMs", "showTranscript", "alwaysOnTop"};

// JSON number of any form to the nearest single-precision value; magnitudes
// past the single-precision range become infinite.
Result<float> read_f32(const json::Value& value) {
  if (!value.is_number()) return fail(json::invalid_type(value, "f32"));
  double d = value.get<double>();
  // Halfway between FLT_MAX and 2^128: anything at or above rounds to infinity.
  constexpr double kOverflow = 3.4028235677973366e38;
  if (std::fabs(d) >= kOverflow) return d < 0 ? -HUGE_VALF : HUGE_VALF;
  // Below the threshold the cast rounds to the nearest float; for example 0.1 becomes 0.100000001.
  return static_cast<float>(d);
}

Result<std::optional<std::string>> read_optional_text(const json::Value& value) {
  // null gives an empty optional, meaning no device or no custom sound.
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return fail(json::invalid_type(value, "a string"));
  return std::optional<std::string>(value.get<std::string>());
}

Result<bool> read_bool(const json::Value& value) {
  if (!value.is_boolean()) return fail(json::invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::uint64_t> read_u64(const json::Value& value) {
  // Unsigned values are taken first. A non-negative signed value is converted; -5 fails with
  // "invalid value: integer `-5`, expected u64"; a fractional number gets the type error.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  if (value.is_number_integer()) {
    return fail(
        fmt::format("invalid value: integer `{}`, expected u64", value.get<std::int64_t>()));
  }
  return fail(json::invalid_type(value, "u64"));
}

template <auto Member, auto Reader>
Result<> read_into(Settings& s, const json::Value& value) {
  // The reader's value is assigned through the member pointer; on failure its error is returned
  // and the member keeps what it had.
  QB_TRY_ASSIGN(s.*Member, Reader(value));
  return {};
}

// One reader per key, in key order.
using FieldReader = Result<> (*)(Settings&, const json::Value&);
constexpr std::array<FieldReader, kKeys.size()> kFieldReaders = {
    read_into<&Settings::input_device, read_optional_text>,
    read_into<&Settings::input_gain, read_f32>,
    read_into<&Settings::sound, read_enum_value<SoundId>>,
    read_into<&Settings::volume, read_f32>,
    read_into<&Settings::beep_length, read_f32>,
    read_into<&Settings::custom_sound, read_optional_text>,
    read_into<&Settings::model, read_enum_value<ModelId>>,
    read_into<&Settings::censor, read_enum_value<CensorStyle>>,
    read_into<&Settings::beep_cooldown_ms, read_u64>,
    read_into<&Settings::show_transcript, read_bool>,
    read_into<&Settings::always_on_top, read_bool>,
};

// Absent optionals are written as null; enumerations are written as their words.
void write_members(json::Writer& w, const Settings& s) {
  w.begin_object();
  w.key("inputDevice").optional_string(s.input_device ? &*s.input_device : nullptr);
  w.key("inputGain").number_f32(s.input_gain);
  w.key("sound").string(word(s.sound));
  w.key("volume").number_f32(s.volume);
  w.key("beepLength").number_f32(s.beep_length);
  w.key("customSound").optional_string(s.custom_sound ? &*s.custom_sound : nullptr);
  w.key("model").string(word(s.model));
  w.key("censor").string(word(s.censor));
  w.key("beepCooldownMs").number(s.beep_cooldown_ms);
  w.key("showTranscript").boolean(s.show_transcript);
  w.key("alwaysOnTop").boolean(s.always_on_top);
  w.end_object();
}

}  // namespace

Result<Settings> read_settings_value(const json::Value& value) {
  Settings settings;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (std::size_t i = 0; i < kKeys.size(); ++i) {
        // Keys are matched by a linear scan; a member with no match is skipped and a missing key
        // keeps its default.
        if (it.key() == kKeys[i]) {
          // The first member that fails to read fails the whole value.
          QB_TRY(kFieldReaders[i](settings, it.value()));
          break;
        }
      }
    }
    return settings;
  }
  if (value.is_array()) {
    // Longer than eleven is refused; a shorter array fills the leading fields only, so [null, 2.5]
    // sets no device and a gain of 2.5 and leaves the rest at their defaults.
    if (value.size() > kKeys.size()) {
      return fail(fmt::format("invalid length {}, expected struct Settings with 11 elements",
                              value.size()));
    }
    for (std::size_t i = 0; i < value.size(); ++i) QB_TRY(kFieldReaders[i](settings, value[i]));
    return settings;
  }
  return fail(json::invalid_type(value, "struct Settings"));
}

std::optional<Settings> parse_settings_file(std::string_view bytes) {
  auto parsed = json::parse_strict(bytes);
  // Any parse failure yields no settings, not an error text.
  if (!parsed) return std::nullopt;
  for (const auto& dup : parsed->duplicates) {
    bool top_level_field =
        dup.path.empty() && std::find(kKeys.begin(), kKeys.end(), dup.key) != kKeys.end();
    // Inside one of our fields (an enumeration's object form) any repeat is
    // two members, which the reader refuses; elsewhere it is an unknown member.
    bool inside_field =
        !dup.path.empty() && std::find(kKeys.begin(), kKeys.end(), dup.path.front()) != kKeys.end();
    // A repeat under an unknown top-level member is tolerated, in the same way the member itself
    // is ignored.
    if (top_level_field || inside_field) return std::nullopt;
  }
  auto settings = read_settings_value(parsed->value);
  // Nothing is normalized here; callers apply normalize_settings.
  if (!settings) return std::nullopt;
  return *settings;
}

Settings read_settings(const std::filesystem::path& data_dir, bool& keep_unread_file) {
  DataFileBytes file = read_data_file(data_dir / kSettingsFile);
  std::optional<Settings> settings = file.bytes ? parse_settings_file(*file.bytes) : std::nullopt;
  // Set only when the file existed but produced no settings; a missing file leaves it false.
  keep_unread_file = !settings && !file.missing;
  return settings.value_or(Settings{});
}

Settings normalize_settings(Settings s) {
  // Infinity and NaN reset to 1.0, then the gain is clamped to [1, 20]: 0.3 becomes 1.0 and 25
  // becomes 20.
  if (!std::isfinite(s.input_gain)) s.input_gain = 1.0f;
  s.input_gain = std::clamp(s.input_gain, 1.0f, 20.0f);
  // std::clamp keeps NaN; a NaN volume or length is clamped to the lower bound.
  s.volume = std::isnan(s.volume) ? 0.0f : std::clamp(s.volume, 0.0f, 1.0f);
  s.beep_length = std::isnan(s.beep_length) ? 0.5f : std::clamp(s.beep_length, 0.5f, 2.0f);
  // The cool-down is capped at 5000 ms; larger values are not refused.
  s.beep_cooldown_ms = std::min<std::uint64_t>(s.beep_cooldown_ms, 5000);
  // A custom sound with no path falls back to the censor sound.
  if (s.sound == SoundId::kCustom && !s.custom_sound) s.sound = SoundId::kCensor;
  return s;
}

std::uint32_t gain_cell_value(float input_gain) {
  // The product is formed in single precision: a gain of 2.5 gives 2.5 × kGainCellScale truncated
  // toward zero.
  float product = input_gain * kGainCellScale;
  if (std::isnan(product) || product <= 0.0f) return 0;
  // 4294967296.0f is 2^32 exactly; the next float below it still fits a uint32_t, so only values
  // at or above 2^32 saturate.
  if (product >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(product);
}

std::string settings_json(const Settings& settings) {
  json::Writer w;
  write_members(w, settings);
  return w.take();
}

std::string settings_file_text(const Settings& settings) {
  json::Writer w(json::Writer::Style::kPretty);
  write_members(w, settings);
  return w.take();
}

// keep_unread_file is passed by reference for save_file to use and may change.
Result<> write_settings_file(const std::filesystem::path& data_dir, const Settings& settings,
                             bool& keep_unread_file) {
  return save_file(data_dir, kSettingsFile, settings_file_text(settings), keep_unread_file,
                   {.failed_replace = "Could not save your settings"});
}

}  // namespace qb
