/*
 * Synthesizes the built-in sounds sample by sample and caches them by duration. synth_tone
 * evaluates waveform at each sample's time t in seconds and progress p in [0, 1), clamps the
 * result to [-1, 1] and scales it by a raised-cosine fade of about 8 ms at each end.
 * ToneCache::samples turns a length factor into a duration, and every request whose duration
 * truncates to the same millisecond reuses one buffer.
 */
#include "beep/tone.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace qb {
namespace {

constexpr float kRate = 44100.0f;
constexpr float kPi = std::numbers::pi_v<float>;
// 8 ms of fade in and out, as a single-precision sample count (352.8).
constexpr float kFadeSamples = 0.008f * 44100.0f;

// Truncates toward zero; NaN and negatives give 0, overflow the maximum.
std::uint32_t saturating_u32(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// NaN passes through, as with a plain comparison clamp.
float clamp_f32(float value, float low, float high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

float omega(float frequency) {
  return 2.0f * kPi * frequency;
}

float saw(float u) {
  // fmod keeps the sign of u, so for u >= 0 this ramps from -1 up toward 1 once per unit of u.
  return 2.0f * std::fmod(u, 1.0f) - 1.0f;
}

float waveform(SoundId sound, float t, float p) {
  switch (sound) {
    case SoundId::kCensor:
      return std::sin(omega(1000.0f) * t);
    case SoundId::kDoubleBeep: {
      // Sounds while p is below 0.35 or between 0.55 and 0.9: two beeps, with silence between them
      // and after.
      bool gate = p < 0.35f || (0.55f < p && p < 0.9f);
      return gate ? std::sin(omega(1320.0f) * t) : 0.0f;
    }
    case SoundId::kAirHorn: {
      float f = 380.0f - 90.0f * p;
      return (saw(f * t) + 0.6f * saw(0.5f * f * t) + 0.8f * saw(1.5f * f * t)) / 2.4f;
    }
    case SoundId::kBell:
      return std::exp(-3.0f * t) * std::sin(omega(660.0f) * t) +
             0.5f * std::exp(-5.5f * t) * std::sin(omega(1821.6f) * t) +
             0.25f * std::exp(-8.0f * t) * std::sin(omega(3564.0f) * t);
    case SoundId::kBoing: {
      // The pitch glides from 710 Hz at p = 0 down to about 115 Hz at p = 1, where 620·e^-3.2 ≈
      // 25.
      float f = 90.0f + 620.0f * std::exp(-3.2f * p);
      return std::sin((1.0f + 0.25f * std::sin(omega(11.0f) * t)) * omega(f) * t);
    }
    case SoundId::kBuzzer: {
      float frequency = p < 0.5f ? 240.0f : 175.0f;
      return std::sin(omega(frequency) * t) >= 0.0f ? 0.85f : -0.85f;
    }
    case SoundId::kTick:
      return std::exp(-60.0f * t) * std::sin(omega(2200.0f) * t);
    case SoundId::kCustom:
      break;
  }
  return 0.0f;
}

}  // namespace

float tone_base_seconds(SoundId sound) {
  switch (sound) {
    case SoundId::kCensor:
      return 0.55f;
    case SoundId::kDoubleBeep:
      return 0.26f;
    case SoundId::kAirHorn:
      return 0.70f;
    case SoundId::kBell:
      return 1.30f;
    case SoundId::kBoing:
      return 0.45f;
    case SoundId::kBuzzer:
      return 0.38f;
    case SoundId::kTick:
      return 0.05f;
    // kCustom's base of 0 gives a duration of 0, so synth_tone makes a single sample, and its fade
    // gain there is 0, so that sample is silent.
    case SoundId::kCustom:
      break;
  }
  return 0.0f;
}

float tone_duration(SoundId sound, float length) {
  // kBell at factor 5 clamps to 3 and lasts 3.9 s. A NaN factor passes the clamp and gives a NaN
  // duration, whose key is 0 ms.
  return tone_base_seconds(sound) * clamp_f32(length, 0.25f, 3.0f);
}

std::uint32_t tone_key_ms(float duration_seconds) {
  return saturating_u32(duration_seconds * 1000.0f);
}

std::vector<float> synth_tone(SoundId sound, float duration_seconds) {
  // fmax keeps a NaN duration at one sample.
  const std::uint32_t n = saturating_u32(std::fmax(duration_seconds * kRate, 1.0f));
  const float n_f = static_cast<float>(n);
  std::vector<float> samples;
  samples.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const float i_f = static_cast<float>(i);
    const float t = i_f / kRate;
    const float p = i_f / n_f;
    const float x = waveform(sound, t, p);
    const float left = static_cast<float>(n - i);
    // e rises linearly over the first 352.8 samples and falls over the last ones; at i = 176, e ≈
    // 0.5 and the gain is 0.5. A tone shorter than 706 samples never reaches full gain.
    const float e = std::fmin(std::fmin(i_f / kFadeSamples, left / kFadeSamples), 1.0f);
    const float gain = 0.5f - 0.5f * std::cos(kPi * e);
    samples.push_back(clamp_f32(x, -1.0f, 1.0f) * gain);
  }
  return samples;
}

SharedSamples ToneCache::samples(SoundId sound, float length) {
  const float duration = tone_duration(sound, length);
  const auto key = std::make_pair(static_cast<std::uint8_t>(sound), tone_key_ms(duration));
  auto found = tones_.find(key);
  if (found == tones_.end()) {
    auto synthesized = std::make_shared<const std::vector<float>>(synth_tone(sound, duration));
    found = tones_.emplace(key, std::move(synthesized)).first;
  }
  return found->second;
}

}  // namespace qb
