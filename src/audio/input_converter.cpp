#include "audio/input_converter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/mono_mix.h"

namespace qb {

namespace {

// Scratch capacity: a 20 ms stereo fragment at 48 kHz fits many times over;
// larger blocks grow the lists once and they stay grown.
constexpr std::size_t kScratchCapacity = 2048;

// 1 / (2 pi x 7200 Hz): the two cascaded first-order low-passes sit below the
// 8 kHz limit of the 16 kHz output.
constexpr float kFilterRc = 2.2104854e-5f;

}  // namespace

InputConverter::InputConverter(Sender<AudioBlock> audio,
                               std::shared_ptr<std::atomic<std::uint32_t>> gain_cell,
                               std::shared_ptr<std::atomic<std::uint32_t>> level_cell,
                               std::uint32_t sample_rate, std::uint32_t channels)
    : audio_(std::move(audio)),
      step_(static_cast<double>(sample_rate) / static_cast<double>(kSpeechSampleRate)),
      gain_cell_(std::move(gain_cell)),
      level_cell_(std::move(level_cell)),
      channels_(std::max<std::uint32_t>(channels, 1)) {
  const float dt = 1.0f / static_cast<float>(sample_rate);
  alpha_ = dt / (kFilterRc + dt);
  mono_scratch_.reserve(kScratchCapacity);
  output_scratch_.reserve(kScratchCapacity);
}

void InputConverter::on_input_f32(std::span<const float> block) {
  convert_block(block);
}
void InputConverter::on_input_i16(std::span<const std::int16_t> block) {
  convert_block(block);
}
void InputConverter::on_input_u16(std::span<const std::uint16_t> block) {
  convert_block(block);
}

template <typename Sample>
void InputConverter::convert_block(std::span<const Sample> block) {
  const float gain = static_cast<float>(gain_cell_->load()) / kGainCellScale;
  mono_scratch_.clear();
  float peak = 0.0f;
  for_each_mono_frame(
      block, channels_, [](Sample s) { return sample_to_f32(s); },
      [&](float mean) {
        const float mono = std::clamp(mean * gain, -1.0f, 1.0f);
        peak = std::max(peak, std::fabs(mono));
        mono_scratch_.push_back(mono);
      });
  level_cell_->store(static_cast<std::uint32_t>(std::min(peak, 1.0f) * kLevelCellScale));

  filter_and_resample();
  // The worker owns what it receives, so each block leaves as its own exact-size list.
  if (!output_scratch_.empty()) {
    audio_.send(AudioBlock(output_scratch_.begin(), output_scratch_.end()));
  }
}

void InputConverter::filter_and_resample() {
  output_scratch_.clear();
  for (const float x : mono_scratch_) {
    first_filter_ += (x - first_filter_) * alpha_;
    second_filter_ += (first_filter_ - second_filter_) * alpha_;
    // The first output of a capture is the first filtered sample itself.
    if (!primed_) {
      primed_ = true;
      previous_ = second_filter_;
    }
    while (position_ < 1.0) {
      output_scratch_.push_back(previous_ +
                                (second_filter_ - previous_) * static_cast<float>(position_));
      position_ += step_;
    }
    position_ -= 1.0;
    previous_ = second_filter_;
  }
}

}  // namespace qb
