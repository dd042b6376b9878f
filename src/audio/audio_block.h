// What the capture hands the transcription worker: blocks of 16 kHz mono f32
// samples in [-1, 1], each a list of its own, exactly as long as its samples.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace qb {

inline constexpr std::uint32_t kSpeechSampleRate = 16000;

using AudioBlock = std::vector<float>;

// A microphone delivers a block every few tens of milliseconds. When none has
// come for this long the input has stopped (a suspended source, a stopped
// server): the capture counts it as lost, and the worker ends its utterance.
inline constexpr std::chrono::seconds kNoAudioLimit{2};

}  // namespace qb
