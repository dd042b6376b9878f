// Mixing interleaved audio down to one channel: each frame becomes the mean of
// its samples. A short last frame counts as a whole one (its missing samples
// are silence).
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace qb {

// Calls `on_frame(mean)` for each frame of `interleaved`, in order, each sample
// first turned into a float by `to_float`.
template <typename Sample, typename ToFloat, typename OnFrame>
void for_each_mono_frame(std::span<const Sample> interleaved, std::size_t channels,
                         ToFloat to_float, OnFrame on_frame) {
  channels = std::max<std::size_t>(channels, 1);
  const float divisor = static_cast<float>(channels);
  for (std::size_t frame = 0; frame < interleaved.size(); frame += channels) {
    const std::size_t frame_end = std::min(frame + channels, interleaved.size());
    float sum = 0.0f;
    for (std::size_t i = frame; i < frame_end; ++i) sum += to_float(interleaved[i]);
    on_frame(sum / divisor);
  }
}

inline std::vector<float> mix_down_to_mono(std::span<const float> interleaved,
                                           std::size_t channels) {
  std::vector<float> mono;
  mono.reserve((interleaved.size() + std::max<std::size_t>(channels, 1) - 1) /
               std::max<std::size_t>(channels, 1));
  for_each_mono_frame(
      interleaved, channels, [](float x) { return x; }, [&](float x) { mono.push_back(x); });
  return mono;
}

}  // namespace qb
