// What the capture hands the transcription worker: blocks of 16 kHz mono f32
// samples in [-1, 1], each a list of its own, exactly as long as its samples.
#pragma once

#include <cstdint>
#include <vector>

namespace qb {

inline constexpr std::uint32_t kSpeechSampleRate = 16000;

using AudioBlock = std::vector<float>;

}  // namespace qb
