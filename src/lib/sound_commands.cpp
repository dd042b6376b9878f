#include "lib/sound_commands.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "base/json_write.h"

namespace qb {
namespace {

struct SoundInfo {
  SoundId id;
  std::string_view label;
  std::string_view blurb;
};

constexpr SoundInfo kSounds[] = {
    {SoundId::kCensor, "Classic censor", "The 1 kHz television tone."},
    {SoundId::kDoubleBeep, "Double beep", "Two quick chirps. Easier on a long call."},
    {SoundId::kAirHorn, "Air horn", "You will not miss it. You may resent it."},
    {SoundId::kBell, "Bell", "A struck bell. Fittingly holy."},
    {SoundId::kBoing, "Boing", "Cartoon spring. Softens the blow."},
    {SoundId::kBuzzer, "Buzzer", "Arcade wrong-answer buzzer."},
    {SoundId::kTick, "Tick", "Almost silent. Counts without announcing."},
    {SoundId::kCustom, "Custom file", "Any .wav or .mp3 on your machine."},
};

// So a test is heard even while the beep volume is turned down to nothing.
constexpr float kTestVolumeFloor = 0.15f;

}  // namespace

std::string sounds_json() {
  json::Writer out;
  out.begin_array();
  for (const SoundInfo& sound : kSounds) {
    out.begin_object();
    out.key("id").string(word(sound.id));
    out.key("label").string(sound.label);
    out.key("blurb").string(sound.blurb);
    out.end_object();
  }
  out.end_array();
  return out.take();
}

void test_sound(const AppState& state, SoundId sound) {
  float volume = 0.0f;
  float length = 1.0f;
  {
    std::shared_lock lock(state.settings->mutex);
    volume = state.settings->value.volume;
    length = state.settings->value.beep_length;
  }
  if (state.beep->has_sender()) {
    state.beep->send(PlayRequest{std::max(volume, kTestVolumeFloor), length, sound});
  }
}

Result<std::string> set_custom_sound(AppState& state, const std::string& path) {
  QB_TRY_ASSIGN(std::string name, load_custom_sound(*state.beep, path));
  Settings changed;
  {
    std::shared_lock lock(state.settings->mutex);
    changed = state.settings->value;
  }
  changed.custom_sound = path;
  changed.sound = SoundId::kCustom;
  // The file first, as every other command does: a failed write leaves the
  // settings in memory as they were. Commands run one at a time, so nothing
  // else changes the settings in between.
  QB_TRY(write_settings_file(state.data_dir, changed, state.keep_unread_settings));
  {
    std::unique_lock lock(state.settings->mutex);
    state.settings->value = std::move(changed);
  }
  return name;
}

}  // namespace qb
