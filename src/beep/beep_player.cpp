#include "beep/beep_player.h"

#include <utility>

namespace qb {

Result<> reopen_output(BeepPlayer& player, Instant read_name_by) {
  auto opened = player.devices.audio->open_default_output();
  if (!opened) {
    return fail(std::move(opened).error().context(
        "The audio output device went away and no other one answered"));
  }
  player.output = std::move(*opened);
  if (player.devices.clock->now() <= read_name_by) {
    player.remembered_output_name = player.devices.audio->default_output_name();
  }
  return {};
}

Result<> BeepPlayer::play(const PlayRequest& request) {
  float volume = request.volume > 1.0f ? 1.0f : request.volume;
  if (!(volume > 0.0f)) return {};  // also drops a NaN volume

  const Instant start_by = request.requested + kBeepStartLimit;
  // Asked before every step that may wait for the server, and once more
  // before the sound is handed over: a late beep is never heard.
  auto in_time = [&]() -> Result<> {
    if (devices.clock->now() > start_by) return fail(std::string(kBeepTooLateText));
    return {};
  };

  SoundBuffer buffer;
  if (request.sound == SoundId::kCustom) {
    if (!custom_sound) return fail("No custom sound has been chosen yet.");
    buffer.samples = custom_sound->samples;  // shared with the sink, never copied
    buffer.sample_rate = custom_sound->rate;
  } else {
    buffer.samples = tone_cache.samples(request.sound, request.length);
    buffer.sample_rate = kToneRate;
  }

  QB_TRY(in_time());
  // Follow the default output by name: two absent names count as unchanged.
  if (devices.audio->default_output_name() != remembered_output_name) {
    QB_TRY(in_time());
    QB_TRY(reopen_output(*this, start_by));
  }

  QB_TRY(in_time());
  auto sink = output->create_sink();
  if (!sink) {
    QB_TRY(in_time());
    QB_TRY(reopen_output(*this, start_by));
    QB_TRY(in_time());
    sink = output->create_sink();
    if (!sink) return fail(std::move(sink).error().context("Could not open an audio sink"));
  }
  // Destroying the sink unplayed stops it before it made a sound.
  QB_TRY(in_time());
  (*sink)->set_volume(volume);
  (*sink)->append(std::move(buffer));
  (*sink)->detach();
  return {};
}

Result<std::string> BeepPlayer::load_custom(const std::string& path) {
  QB_TRY_ASSIGN(CustomSound sound, decode_custom_sound(*devices.decoder, path));
  std::string name = sound.name;
  custom_sound = std::move(sound);
  return name;
}

}  // namespace qb
