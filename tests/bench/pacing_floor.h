// The earliest the transcription worker's own pacing rules let it report each
// word of a fed sound: the worker's decisions (qb::UtteranceTracker) replayed on
// the same samples, with the audio arriving exactly on time in the capture's
// 20 ms blocks and every pass taking `pass_ms`. What a measured slip takes
// beyond this floor and its own pass is the rest of the program and the sound
// server (capture, queueing, the beep's way out).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "audio/audio_block.h"
#include "transcribe/utterance_rules.h"

namespace qb::bench {

struct FedWord {
  std::size_t first;  // feed sample indices of its first and last loud sample
  std::size_t last;
};

// For each word: from its last sample to the start of the first pass that
// hears any of it, in ms (negative when that pass began before the word ended);
// nullopt when no pass hears it before the feed ends.
inline std::vector<std::optional<double>> pacing_floor_ms(std::span<const float> feed,
                                                          int feed_rate,
                                                          std::span<const FedWord> words,
                                                          double pass_ms) {
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  const std::size_t step = std::size_t(feed_rate) / qb::kSpeechSampleRate;  // 48 kHz -> 3
  const std::size_t speech_samples = feed.size() / step;
  constexpr std::size_t kBlock = qb::kSpeechSampleRate / 50;  // 20 ms
  const qb::Instant origin{};
  auto time_of_speech_sample = [&](std::size_t index) {
    return origin + nanoseconds(std::int64_t(index) * 1'000'000'000 / qb::kSpeechSampleRate);
  };
  const auto pass_length = duration_cast<nanoseconds>(std::chrono::duration<double>(pass_ms / 1e3));

  std::vector<std::optional<double>> floors(words.size());
  qb::UtteranceTracker tracker(origin);
  std::vector<float> utterance;
  std::size_t utterance_begin = 0;  // speech sample index of utterance[0]
  std::size_t delivered = 0;
  qb::Instant now = origin;
  while (delivered < speech_samples) {
    // The next block arrives when its last sample has been spoken; all
    // blocks already there are taken at once.
    const std::size_t next = std::min(delivered + kBlock, speech_samples);
    now = std::max(now, time_of_speech_sample(next));
    while (delivered < speech_samples &&
           time_of_speech_sample(std::min(delivered + kBlock, speech_samples)) <= now) {
      const std::size_t end = std::min(delivered + kBlock, speech_samples);
      for (std::size_t i = delivered; i < end; ++i) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < step; ++k) sum += feed[i * step + k];
        utterance.push_back(sum / float(step));
      }
      delivered = end;
    }
    const qb::PassPlan plan = tracker.plan(utterance, now);
    if (plan.step == qb::PassPlan::Step::kKeepListening) continue;
    if (plan.step == qb::PassPlan::Step::kRecognise) {
      for (std::size_t w = 0; w < words.size(); ++w) {
        if (floors[w]) continue;
        const std::size_t first = words[w].first / step;
        const std::size_t last = words[w].last / step;
        if (first >= utterance_begin + utterance.size() || last < utterance_begin) continue;
        const auto word_end = time_of_speech_sample(last);
        floors[w] = std::chrono::duration<double, std::milli>(now - word_end).count();
      }
      const qb::Instant pass_start = now;
      now += pass_length;
      tracker.pass_finished(pass_start, now, utterance.size());
      if (!plan.commit) continue;
    }
    utterance_begin += utterance.size();
    qb::clear_utterance_buffer(utterance);
    tracker.utterance_cleared();
  }
  return floors;
}

}  // namespace qb::bench
