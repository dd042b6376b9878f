// The capture's per-block conversion, run inside the audio device layer's
// data callback: interleaved device samples at the device rate become one
// 16 kHz mono block for the transcription worker, plus a level reading.
// The device layer owns the converter for the life of the stream; nothing else
// touches it, so it needs no locking beyond its two atomic cells.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/audio_block.h"
#include "audio/cell_scales.h"
#include "base/channel.h"

namespace qb {

// The three accepted device formats as floats (computed in single precision).
// Signed 16-bit -32768 gives -1.0000305 (clamped later, after the gain); unsigned
// 16-bit 32768 gives 2^-16, not 0.
inline float sample_to_f32(float sample) {
  return sample;
}
inline float sample_to_f32(std::int16_t sample) {
  return static_cast<float>(sample) / 32767.0f;
}
inline float sample_to_f32(std::uint16_t sample) {
  return static_cast<float>(sample) / 65535.0f * 2.0f - 1.0f;
}

class InputConverter {
 public:
  // `gain_cell` (kGainCellScale) is read once per block; `level_cell`
  // (kLevelCellScale) receives each block's peak. `sample_rate` must be
  // above 0; a channel count of 0 is taken as 1.
  InputConverter(Sender<AudioBlock> audio, std::shared_ptr<std::atomic<std::uint32_t>> gain_cell,
                 std::shared_ptr<std::atomic<std::uint32_t>> level_cell, std::uint32_t sample_rate,
                 std::uint32_t channels);

  // Data callbacks for one block of interleaved samples; the last frame may be short.
  void on_input_f32(std::span<const float> block);
  void on_input_i16(std::span<const std::int16_t> block);
  void on_input_u16(std::span<const std::uint16_t> block);

 private:
  template <typename Sample>
  void convert_block(std::span<const Sample> block);
  void filter_and_resample();

  Sender<AudioBlock> audio_;
  std::vector<float> mono_scratch_;
  std::vector<float> output_scratch_;
  // Input samples per output sample.
  double step_;
  // Where the next output sample lies between the previous filtered input
  // sample (0) and the current one (1).
  double position_ = 0.0;
  float previous_ = 0.0f;
  float alpha_;
  float first_filter_ = 0.0f;
  float second_filter_ = 0.0f;
  bool primed_ = false;
  std::shared_ptr<std::atomic<std::uint32_t>> gain_cell_;
  std::shared_ptr<std::atomic<std::uint32_t>> level_cell_;
  std::uint32_t channels_;
};

}  // namespace qb
