// The sound thread's own state and what it does with each request. Nothing
// but the sound thread touches a BeepPlayer, so it has no lock.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "beep/beep_handle.h"
#include "beep/custom_sound.h"
#include "beep/tone.h"
#include "platform/audio_device.h"
#include "platform/sound_file.h"

namespace qb {

// What the sound thread runs against: the real layers in the program, an
// in-memory audio layer in tests.
struct BeepDevices {
  std::shared_ptr<AudioLayer> audio;
  std::shared_ptr<const SoundFileDecoder> decoder;
};

struct BeepPlayer {
  BeepDevices devices;
  std::unique_ptr<OutputStream> output;
  std::optional<std::string> remembered_output_name;
  ToneCache tone_cache;
  std::optional<CustomSound> custom_sound;

  // Plays one beep, or says why it could not; volume <= 0 plays nothing.
  Result<> play(const PlayRequest& request);
  // Decodes `path` as the new custom sound; a failure keeps the old one.
  Result<std::string> load_custom(const std::string& path);
};

// Opens the default output anew and, only when that works, replaces the old
// stream (stopping what still plays on it) and the remembered name.
Result<> reopen_output(BeepPlayer& player);

}  // namespace qb
