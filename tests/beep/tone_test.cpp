/*
 * Pins the built-in tones. For each SoundId, tone_duration scales a base length by a factor,
 * tone_key_ms turns that length into whole milliseconds, and synth_tone renders it at 44100
 * samples a second. The tests check exact sample counts and keys, the clamp on the factor, the
 * gaps in the double beep, the buzzer's change of pitch and the fade-in shape. They also check
 * that ToneCache shares one buffer per sound and millisecond key.
 */
#include "beep/tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace qb {
namespace {

// Expected results at a length factor of 1, e.g. the censor's 550 ms gives 0.55 × 44100 = 24255
// samples.
struct ToneRow {
  SoundId sound;
  std::size_t samples_at_1;
  std::uint32_t key_at_1;
};

constexpr ToneRow kTones[] = {
    {SoundId::kCensor, 24255, 550},  {SoundId::kDoubleBeep, 11466, 260},
    {SoundId::kAirHorn, 30870, 700}, {SoundId::kBell, 57329, 1300},
    {SoundId::kBoing, 19845, 450},   {SoundId::kBuzzer, 16758, 380},
    {SoundId::kTick, 2205, 50},
};

TEST(Tone, EverySoundHasItsLengthKeyAndStaysInRange) {
  for (const ToneRow& row : kTones) {
    SCOPED_TRACE(std::string(word(row.sound)));
    float duration = tone_duration(row.sound, 1.0f);
    EXPECT_EQ(tone_key_ms(duration), row.key_at_1);
    std::vector<float> samples = synth_tone(row.sound, duration);
    ASSERT_EQ(samples.size(), row.samples_at_1);
    // The fade-in makes the first sample exactly 0.
    EXPECT_EQ(samples.front(), 0.0f);
    // The fade leaves the last sample small but not 0 (the double beep is gated off there).
    if (row.sound != SoundId::kDoubleBeep) {
      EXPECT_NE(samples.back(), 0.0f);
    }
    for (float s : samples) ASSERT_TRUE(s >= -1.0f && s <= 1.0f) << s;
  }
}

TEST(Tone, LengthFactorIsClampedBeforeTheKey) {
  struct Case {
    SoundId sound;
    float length;
    std::size_t samples;
    std::uint32_t key;
  };
  // The tick at 0.25 lasts 12.5 ms, so its key is 12 and it renders 551 samples; the censor at 3.0
  // lasts 1.65 s, which is 72765 samples.
  const Case cases[] = {
      {SoundId::kTick, 0.1f, 551, 12},       // 0.1 -> 0.25
      {SoundId::kBell, 5.0f, 171990, 3899},  // 5.0 -> 3.0; 1.3 x 3 lies just below 3.9
      {SoundId::kCensor, 3.0f, 72765, 1650},
  };
  for (const Case& c : cases) {
    float duration = tone_duration(c.sound, c.length);
    EXPECT_EQ(tone_key_ms(duration), c.key);
    EXPECT_EQ(synth_tone(c.sound, duration).size(), c.samples);
  }
}

TEST(Tone, DoubleBeepIsGatedIntoTwoChirps) {
  std::vector<float> s =
      synth_tone(SoundId::kDoubleBeep, tone_duration(SoundId::kDoubleBeep, 1.0f));
  ASSERT_EQ(s.size(), 11466u);
  // Checks an inclusive range: the first chirp ends at 4013, silence runs to 6306, the second
  // chirp spans 6307 to 10319, and everything up to 11465 is gated off.
  auto silent = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i <= to; ++i) {
      if (s[i] != 0.0f) return false;
    }
    return true;
  };
  // A 1320 Hz sine is never exactly 0 on two neighbouring samples.
  EXPECT_NE(s[4012], 0.0f);
  EXPECT_NE(s[4013], 0.0f);
  EXPECT_TRUE(silent(4014, 6306));
  EXPECT_NE(s[6307], 0.0f);
  EXPECT_NE(s[10319], 0.0f);
  EXPECT_TRUE(silent(10320, 11465));
}

TEST(Tone, BuzzerSwitchesTo175HzAtSample8379) {
  std::vector<float> s = synth_tone(SoundId::kBuzzer, tone_duration(SoundId::kBuzzer, 1.0f));
  ASSERT_EQ(s.size(), 16758u);
  auto positive_at = [](float frequency, std::size_t i) {
    float t = static_cast<float>(i) / 44100.0f;
    return std::sin(2.0f * std::numbers::pi_v<float> * frequency * t) >= 0.0f;
  };
  std::size_t differing_after_switch = 0;
  // Starts at 1 because sample 0 is 0, where the sign test could not tell which wave is playing.
  for (std::size_t i = 1; i < s.size(); ++i) {
    bool expected = positive_at(i < 8379 ? 240.0f : 175.0f, i);
    ASSERT_EQ(s[i] > 0.0f, expected) << "sample " << i;
    if (i >= 8379 && i < 8600 && positive_at(240.0f, i) != expected) ++differing_after_switch;
  }
  // The two square waves disagree right after the switch, so its place is pinned.
  EXPECT_GT(differing_after_switch, 50u);
  EXPECT_NE(positive_at(240.0f, 8379), positive_at(175.0f, 8379));
}

TEST(Tone, FadeRisesOverTheFirstEightMilliseconds) {
  // At 0.38 s the buzzer has its full factor-1 length. 8 ms at 44100 Hz is 352.8 samples, so
  // sample 176 sits near half gain and 353 is the first sample at the full 0.85.
  std::vector<float> s = synth_tone(SoundId::kBuzzer, 0.38f);
  // The buzzer is +-0.85 flat, so the samples show the fade gain itself.
  EXPECT_NEAR(std::fabs(s[176]), 0.85f * (0.5f - 0.5f * std::cos(3.14159265f * 176.0f / 352.8f)),
              1e-6);
  EXPECT_FLOAT_EQ(std::fabs(s[353]), 0.85f);
  EXPECT_LT(std::fabs(s[352]), 0.85f);
}

// Tones are cached by sound and millisecond key, so both factors return one buffer sized by the
// first request; the factor 2.0 and the tick add new keys, making 3 entries.
TEST(ToneCache, SameMillisecondSharesTheFirstSamples) {
  ToneCache cache;
  // 0.55 x 1.0001 and 0.55 x 1.0009 both fall into 550 ms.
  SharedSamples first = cache.samples(SoundId::kCensor, 1.0001f);
  SharedSamples second = cache.samples(SoundId::kCensor, 1.0009f);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first->size(), synth_tone(SoundId::kCensor, 0.55f * 1.0001f).size());
  EXPECT_EQ(cache.size(), 1u);
  cache.samples(SoundId::kCensor, 2.0f);
  cache.samples(SoundId::kTick, 1.0f);
  EXPECT_EQ(cache.size(), 3u);
}

}  // namespace
}  // namespace qb
