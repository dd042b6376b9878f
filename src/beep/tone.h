// The seven built-in sounds, synthesized in single precision at 44100 Hz, and
// the sound thread's cache of them keyed by (sound code, whole milliseconds).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "beep/sound_id.h"
#include "platform/audio_device.h"

namespace qb {

inline constexpr std::uint32_t kToneRate = 44100;

// Base duration in seconds of a built-in sound (codes 0 to 6).
float tone_base_seconds(SoundId sound);

// Duration in seconds for a length factor: base x factor clamped to [0.25, 3.0].
float tone_duration(SoundId sound, float length);

// Whole milliseconds of a duration, truncated and saturated to u32.
std::uint32_t tone_key_ms(float duration_seconds);

// The samples of one built-in sound (not custom) lasting `duration_seconds`.
std::vector<float> synth_tone(SoundId sound, float duration_seconds);

class ToneCache {
 public:
  // The sound's samples for this length factor, synthesized on the first
  // request of its (sound, millisecond) key and shared by every play after.
  SharedSamples samples(SoundId sound, float length);
  std::size_t size() const { return tones_.size(); }

 private:
  std::map<std::pair<std::uint8_t, std::uint32_t>, SharedSamples> tones_;
};

}  // namespace qb
