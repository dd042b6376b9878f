/*
 * Tests for InputConverter, which takes interleaved device samples in f32, i16 or u16 form and
 * produces mono 16 kHz output. Each callback averages a frame's channels, scales by the shared
 * gain cell and low-pass filters the result. It then resamples by linear interpolation, sends the
 * output as AudioBlocks over a channel and stores the block's peak level, on a 0–1000 scale, in
 * the shared level cell. ConverterRig owns both shared cells and the receiving end of the channel,
 * so a test can change the gain, read the level and drain output between calls. Filter state and
 * resampling position persist between callbacks, which the single-sample and continuity tests rely
 * on.
 */
#include "audio/input_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qb {
namespace {

// A converter wired to a real audio channel, with its gain and level cells.
struct ConverterRig {
  // A gain cell of 100 is unity: a 0.1 peak then reads back as level 100, and 500 turns the same
  // peak into level 500. The cells are shared pointers so the test keeps access to what the
  // converter writes and reads.
  ConverterRig(std::uint32_t sample_rate, std::uint32_t channels, std::uint32_t gain_cell = 100)
      : gain(std::make_shared<std::atomic<std::uint32_t>>(gain_cell)),
        level(std::make_shared<std::atomic<std::uint32_t>>(0)) {
    // Each rig gets its own channel. The sender moves into the converter and the receiver stays
    // here, so dropping the receiver models nobody listening.
    auto [sender, receiver] = make_channel<AudioBlock>();
    blocks = std::move(receiver);
    // The converter lives in an optional so that it can be built only after the channel exists,
    // from the moved sender.
    converter.emplace(std::move(sender), gain, level, sample_rate, channels);
  }

  // The receiver is drained with try_recv, so this returns only blocks already sent and never
  // waits. A second call right after returns nothing.
  std::vector<AudioBlock> take_blocks() {
    std::vector<AudioBlock> taken;
    while (auto block = blocks.try_recv()) taken.push_back(std::move(*block));
    return taken;
  }
  // Blocks are concatenated in arrival order, so block boundaries vanish; only the sample sequence
  // is compared.
  std::vector<float> take_samples() {
    std::vector<float> samples;
    for (const AudioBlock& block : take_blocks())
      samples.insert(samples.end(), block.begin(), block.end());
    return samples;
  }

  std::shared_ptr<std::atomic<std::uint32_t>> gain;
  std::shared_ptr<std::atomic<std::uint32_t>> level;
  Receiver<AudioBlock> blocks;
  std::optional<InputConverter> converter;
};

// Each frame writes the same value to every channel, giving frames × channels interleaved samples
// with identical channels. For example, 3 frames of stereo give 6 samples.
std::vector<float> sine(double frequency, double sample_rate, std::size_t frames,
                        std::uint32_t channels, float amplitude) {
  std::vector<float> samples;
  samples.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const float value =
        amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency *
                                                static_cast<double>(i) / sample_rate));
    for (std::uint32_t c = 0; c < channels; ++c) samples.push_back(value);
  }
  return samples;
}

// One-pole low-pass coefficient dt / (constant + dt), recomputed here to predict filter output by
// hand. At 8000 Hz, dt = 1.25e-4 and alpha ≈ 0.85.
float filter_alpha(double sample_rate) {
  const float dt = 1.0f / static_cast<float>(sample_rate);
  return dt / (2.2104854e-5f + dt);
}

struct RateCase {
  std::uint32_t sample_rate;
  std::size_t input_frames;
  std::size_t expected_output;
};

void PrintTo(const RateCase& c, std::ostream* os) {
  *os << c.input_frames << " frames at " << c.sample_rate << " Hz -> " << c.expected_output;
}

class OutputLength : public testing::TestWithParam<RateCase> {};

// Mono input of the given length must yield exactly expected_output samples in total across all
// blocks.
TEST_P(OutputLength, FollowsTheStepToSixteenKilohertz) {
  const RateCase c = GetParam();
  ConverterRig rig(c.sample_rate, 1);
  rig.converter->on_input_f32(sine(440, c.sample_rate, c.input_frames, 1, 0.5f));
  EXPECT_EQ(rig.take_samples().size(), c.expected_output);
}

// One second at 48000, 44100, 16000 or 8000 Hz gives 16000 outputs. The short cases show the first
// sample always yields an output. At 48000 Hz, 4 frames yield outputs at samples 1 and 4, so 2. At
// 8000 Hz, 3 frames give 6.
INSTANTIATE_TEST_SUITE_P(Rates, OutputLength,
                         testing::Values(RateCase{48000, 48000, 16000},
                                         RateCase{44100, 44100, 16000},
                                         RateCase{16000, 16000, 16000}, RateCase{8000, 8000, 16000},
                                         RateCase{48000, 1, 1}, RateCase{48000, 4, 2},
                                         RateCase{8000, 3, 6}),
                         [](const testing::TestParamInfo<RateCase>& info) {
                           // The names built here, such as "48000Hz_1frames", use only letters,
                           // digits and an underscore, which gtest requires of parameter names.
                           return std::to_string(info.param.sample_rate) + "Hz_" +
                                  std::to_string(info.param.input_frames) + "frames";
                         });

// One input sample per callback shows which input samples produce output.
TEST(InputConverter, At48kHzTheFirstThenEveryThirdSampleYieldsOneOutput) {
  // At 48 kHz the step is three inputs per output, and the position carries across callbacks even
  // when each callback holds a single sample.
  ConverterRig rig(48000, 1);
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 9; ++i) {
    const float sample = 0.1f;
    rig.converter->on_input_f32({&sample, 1});
    auto blocks = rig.take_blocks();
    sizes.push_back(blocks.empty() ? 0 : blocks.front().size());
    // Even a callback that produces output sends it as a single block.
    EXPECT_LE(blocks.size(), 1u);
  }
  // Output falls on inputs 1, 4 and 7, the first and then every third.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 0, 0, 1, 0, 0, 1, 0, 0}));
}

TEST(InputConverter, At8kHzEveryInputSampleYieldsTwoOutputs) {
  // At 8 kHz each input advances half as far as each output, so every single-sample callback sends
  // one block of two.
  ConverterRig rig(8000, 1);
  for (int i = 0; i < 5; ++i) {
    const float sample = 0.1f;
    rig.converter->on_input_f32({&sample, 1});
    auto blocks = rig.take_blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks.front().size(), 2u);
  }
}

TEST(InputConverter, FirstOutputIsTheFilteredFirstInputAndLaterOnesInterpolate) {
  ConverterRig rig(8000, 1);
  const std::vector<float> input = {0.8f, -0.4f};
  rig.converter->on_input_f32(input);
  const std::vector<float> out = rig.take_samples();
  ASSERT_EQ(out.size(), 4u);

  // The expected values follow both filters from zero state. The first stage gives 0.8·alpha and
  // the second gives that times alpha. The second input moves each stage alpha of the way toward
  // its new input.
  const float alpha = filter_alpha(8000);
  const float first_a = 0.8f * alpha;
  const float first_b = first_a * alpha;  // both filters after sample one
  const float second_a = first_a + (-0.4f - first_a) * alpha;
  const float second_b = first_b + (second_a - first_b) * alpha;
  // The first input primes the previous value, so the first output is that filtered value itself
  // and interpolation starts from it.
  EXPECT_FLOAT_EQ(out[0], first_b);
  EXPECT_FLOAT_EQ(out[1], first_b);  // halfway between the primed value and itself
  EXPECT_FLOAT_EQ(out[2], first_b);  // position 0 of the second sample: the previous value
  // The fourth output sits halfway between the first and second filtered values, 0.5 of the way
  // along.
  EXPECT_FLOAT_EQ(out[3], first_b + (second_b - first_b) * 0.5f);
}

// A steady input settles at its own value: both filters pass DC unchanged.
float settled_output(ConverterRig& rig, const auto& block) {
  // Only the last output is returned, after the whole block has passed through the filters.
  rig.converter->on_input_f32(block);
  return rig.take_samples().back();
}

TEST(InputConverter, StereoWithASilentChannelGivesHalfTheOtherTimesTheGain) {
  // The gain cell 250 is 2.5x. The frame average is (0.4 + 0.0) / 2 = 0.2, times 2.5 gives 0.5,
  // and the level is 0.5 × 1000 = 500. The 4800 frames are 0.1 s at 48 kHz, which gives the
  // filters time to settle.
  ConverterRig rig(48000, 2, 250);
  std::vector<float> block;
  for (int i = 0; i < 4800; ++i) block.insert(block.end(), {0.4f, 0.0f});
  EXPECT_NEAR(settled_output(rig, block), 0.5f, 1e-6);
  EXPECT_EQ(rig.level->load(), 500u);
}

TEST(InputConverter, ShortLastFrameIsDividedByTheFullChannelCount) {
  ConverterRig rig(48000, 2);
  // Three samples in two channels make a second frame holding only 0.6. Dividing by 2, not 1,
  // gives a 0.3 peak and so level 300.
  const std::vector<float> block = {0.0f, 0.0f, 0.6f};  // the last frame holds one sample
  rig.converter->on_input_f32(block);
  EXPECT_EQ(rig.level->load(), 300u);
}

// The i16 and u16 cases pin the ends of each range. For i16, 32767 maps to 1.0, so -32768 lands
// just below -1. For u16, 0 and 65535 map to -1 and 1, so the midpoint 32768 is 1/65536, not zero.
// Floats pass through unchanged.
TEST(SampleToF32, ConvertsTheThreeDeviceFormats) {
  EXPECT_FLOAT_EQ(sample_to_f32(std::int16_t{-32768}), -1.0000305f);
  EXPECT_FLOAT_EQ(sample_to_f32(std::int16_t{32767}), 1.0f);
  EXPECT_FLOAT_EQ(sample_to_f32(std::int16_t{0}), 0.0f);
  EXPECT_FLOAT_EQ(sample_to_f32(std::uint16_t{32768}), 1.0f / 65536.0f);
  EXPECT_NE(sample_to_f32(std::uint16_t{32768}), 0.0f);
  EXPECT_FLOAT_EQ(sample_to_f32(std::uint16_t{0}), -1.0f);
  EXPECT_FLOAT_EQ(sample_to_f32(std::uint16_t{65535}), 1.0f);
  EXPECT_FLOAT_EQ(sample_to_f32(0.25f), 0.25f);
}

TEST(InputConverter, MostNegativeI16IsClampedToMinusOne) {
  ConverterRig rig(16000, 1);
  const std::vector<std::int16_t> block(1600, -32768);
  rig.converter->on_input_i16(block);
  // The -1.0000305 from -32768 is clamped before metering, so the level reads exactly 1000.
  EXPECT_EQ(rig.level->load(), 1000u);
  const std::vector<float> out = rig.take_samples();
  // No output sample falls below -1, even while the filters settle, and the settled value is -1.
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x >= -1.0f; }));
  EXPECT_NEAR(out.back(), -1.0f, 1e-6);
}

TEST(InputConverter, U16MidpointIsASmallPositiveValueNotSilence) {
  ConverterRig rig(16000, 1);
  const std::vector<std::uint16_t> block(1600, 32768);
  rig.converter->on_input_u16(block);
  EXPECT_EQ(rig.level->load(), 0u);  // 0.0000153 x 1000 truncates to 0
  // The small positive u16 midpoint survives both filters unchanged once settled.
  EXPECT_NEAR(rig.take_samples().back(), 1.0f / 65536.0f, 1e-9);
}

struct LevelCase {
  const char* name;
  std::vector<float> block;
  std::uint32_t gain_cell;
  std::uint32_t expected_level;
};

// The level is the block's largest absolute sample times the gain, clamped to 1 and scaled to
// 1000. For example, gain 2000 (20x) on a 0.5 peak gives 10, which clamps to 1000, while gain 300
// on 0.1 gives 300. A negative peak counts by magnitude.
TEST(InputConverter, LevelIsTheClampedPeakOnTheThousandScale) {
  const std::vector<LevelCase> cases = {
      {"full scale", {0.2f, -1.0f, 0.5f}, 100, 1000},
      {"gain beyond full scale", {0.5f, 0.1f}, 2000, 1000},
      {"negative peak", {0.1f, -0.25f}, 100, 250},
      {"gain applied", {0.1f, 0.05f}, 300, 300},
      {"silence", {0.0f, 0.0f}, 100, 0},
      {"empty block", {}, 100, 0},
  };
  for (const LevelCase& c : cases) {
    ConverterRig rig(48000, 1, c.gain_cell);
    // Presetting 777 shows that every block overwrites the level, so silence and even an empty
    // block store 0 rather than leaving the old value.
    rig.level->store(777);
    rig.converter->on_input_f32(c.block);
    EXPECT_EQ(rig.level->load(), c.expected_level) << c.name;
  }
}

TEST(InputConverter, EmptyBlockSendsNothing) {
  ConverterRig rig(48000, 2);
  // An empty block produces no output, so no block, not even an empty one, is sent.
  rig.converter->on_input_f32({});
  EXPECT_TRUE(rig.take_blocks().empty());
}

// The gain cell is read on each callback, so a store between calls takes effect on the next block
// with no other signal.
TEST(InputConverter, GainChangeAppliesFromTheNextBlock) {
  ConverterRig rig(48000, 1);
  const std::vector<float> block = {0.1f, 0.1f};
  rig.converter->on_input_f32(block);
  EXPECT_EQ(rig.level->load(), 100u);
  rig.gain->store(500);
  rig.converter->on_input_f32(block);
  EXPECT_EQ(rig.level->load(), 500u);
}

TEST(InputConverter, KeepsMeteringWhenNobodyReceivesTheBlocks) {
  ConverterRig rig(48000, 1);
  // Dropping the receiver makes the converter's send fail. Metering must still happen and must not
  // depend on the send succeeding.
  rig.blocks.reset();
  const std::vector<float> block(960, 0.5f);
  rig.converter->on_input_f32(block);
  EXPECT_EQ(rig.level->load(), 500u);
}

struct ToneCase {
  double frequency;
  float min_peak;
  float max_peak;
};

// The two 7200 Hz low-passes keep speech frequencies and cut what would alias.
TEST(InputConverter, LowPassKeepsLowTonesAndCutsHighOnes) {
  // Each tone is a 0.5-amplitude sine over one second at 48 kHz. A 100 Hz tone must keep at least
  // 0.495 of its peak, a 7200 Hz tone falls to at most 0.2 and a 20000 Hz tone to at most 0.06.
  const std::vector<ToneCase> cases = {
      {100, 0.495f, 0.5f}, {7200, 0.0f, 0.2f}, {20000, 0.0f, 0.06f}};
  for (const ToneCase& c : cases) {
    ConverterRig rig(48000, 1);
    rig.converter->on_input_f32(sine(c.frequency, 48000, 48000, 1, 0.5f));
    const std::vector<float> out = rig.take_samples();
    // Skip the first 0.1 s while the filters settle.
    float peak = 0.0f;
    // Starting at output 1600 skips 0.1 s at the 16 kHz output rate.
    for (std::size_t i = 1600; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
    EXPECT_GE(peak, c.min_peak) << c.frequency << " Hz";
    EXPECT_LE(peak, c.max_peak) << c.frequency << " Hz";
  }
}

struct ContinuityCase {
  std::uint32_t sample_rate;
  std::uint32_t channels;
};

class Continuity : public testing::TestWithParam<ContinuityCase> {};

// Filter states, the previous value and the resampling position carry across
// blocks: any cut of the input gives the same output as one block.
TEST_P(Continuity, BlocksOfVaryingSizeEqualOneBlock) {
  const ContinuityCase c = GetParam();
  // One second of a sine, identical in every channel, gives the same input to both rigs.
  const std::vector<float> input = sine(523.25, c.sample_rate, c.sample_rate, c.channels, 0.7f);

  ConverterRig whole(c.sample_rate, c.channels);
  whole.converter->on_input_f32(input);
  const std::vector<float> expected = whole.take_samples();

  // Odd sizes, some not a multiple of the channel count, one above the scratch capacity.
  const std::vector<std::size_t> cuts = {1, 7, 480, 13, 3001, 2, 999, 4096, 5};
  ConverterRig pieces(c.sample_rate, c.channels);
  std::size_t offset = 0;
  for (std::size_t i = 0; offset < input.size(); ++i) {
    // Piece sizes cycle through the cut list in frames, times the channel count, and the final
    // piece is trimmed to whatever input is left.
    std::size_t size = std::min(cuts[i % cuts.size()] * c.channels, input.size() - offset);
    pieces.converter->on_input_f32(std::span<const float>(input).subspan(offset, size));
    offset += size;
  }
  // The comparison is exact float equality, so splitting the input must reproduce the one-block
  // output bit for bit, not just approximately.
  EXPECT_EQ(pieces.take_samples(), expected);
}

INSTANTIATE_TEST_SUITE_P(Rates, Continuity,
                         testing::Values(ContinuityCase{48000, 2}, ContinuityCase{44100, 1},
                                         ContinuityCase{8000, 1}, ContinuityCase{22050, 2}),
                         [](const testing::TestParamInfo<ContinuityCase>& info) {
                           // The names, such as "48000Hz_2ch", use only characters gtest accepts
                           // in parameter names.
                           return std::to_string(info.param.sample_rate) + "Hz_" +
                                  std::to_string(info.param.channels) + "ch";
                         });

}  // namespace
}  // namespace qb
