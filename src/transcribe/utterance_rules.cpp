/*
 * Holds the numeric rules that pace recognition: the thread count, utterance duration, an adaptive
 * noise floor and silence threshold, and the length limit and audio context derived from measured
 * pass speed. UtteranceTracker combines them into one PassPlan per round. plan takes the whole
 * utterance each round, and pass_finished must follow every pass it ordered so that speed_,
 * last_pass_ and passed_samples_ stay current.
 */
#include "transcribe/utterance_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "audio/audio_block.h"

namespace qb {

using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kNanosPerSample = 1'000'000'000 / kSpeechSampleRate;

}  // namespace

// An unknown processor count gets 3 threads; otherwise one processor is left free and the count is
// capped at 8, so 4 processors give 3 and 16 give 8.
int transcription_thread_count(unsigned processors_reported) {
  if (processors_reported == 0) {
    return 3;
  }
  if (processors_reported == 1) {
    return 1;
  }
  return static_cast<int>(std::min(processors_reported - 1, 8u));
}

std::chrono::nanoseconds utterance_duration(std::size_t samples) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(samples) * kNanosPerSample);
}

float recent_peak(std::span<const float> utterance) {
  const std::size_t window = std::min(utterance.size(), kRecentPeakSamples);
  float peak = 0.0f;
  for (const float x : utterance.last(window)) {
    peak = std::max(peak, std::fabs(x));
  }
  return peak;
}

// The floor falls fast and rises slowly. With a floor of 0.01, a peak of 0.005 gives 0.009, while
// a peak of 0.1 gives only 0.01045.
float next_noise_floor(float floor, float peak) {
  if (peak < floor) {
    return 0.8f * floor + 0.2f * peak;
  }
  return 0.995f * floor + 0.005f * peak;
}

// The threshold is 2.5 times the floor, held between 0.012 and 0.06; a floor of 0.01 gives 0.025.
float silence_threshold(float floor) {
  return std::min(0.06f, std::max(0.012f, 2.5f * floor));
}

bool has_voice(std::span<const float> utterance, float threshold) {
  // Voice needs just one sample louder than twice the threshold anywhere in the utterance, not
  // only in the recent window.
  const float loud = 2.0f * threshold;
  return std::any_of(utterance.begin(), utterance.end(),
                     [loud](float x) { return std::fabs(x) > loud; });
}

// The limit is set so that a pass over it should take about 1.1 s at the measured speed, kept
// within 4 to 14 s. A speed of 0.2 gives 5.5 s. The tiny minimum speed keeps the division finite.
std::chrono::nanoseconds utterance_length_limit(std::optional<double> speed) {
  if (!speed) {
    return 14s;
  }
  const double limit_secs = std::min(14.0, std::max(4.0, 1.1 / std::max(*speed, 0.0001)));
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(limit_secs));
}

// Speed is pass seconds per second of audio, with audio shorter than 0.25 s counted as 0.25 s. A 1
// s pass over 4 s gives 0.25, and each later measurement is blended in at 30%.
double next_speed(std::optional<double> speed, double pass_secs, std::chrono::nanoseconds dur) {
  const double dur_secs = std::chrono::duration<double>(dur).count();
  const double latest = pass_secs / std::max(dur_secs, 0.25);
  if (!speed) {
    return latest;
  }
  return 0.7 * *speed + 0.3 * latest;
}

int audio_context(std::optional<double> speed, std::chrono::nanoseconds dur) {
  // The context is shortened only when the speed times 14 exceeds 1.1, that is, when even the 14 s
  // limit would not keep passes near 1.1 s. The negated comparison also sends a NaN speed to the
  // full window.
  if (!speed || !(*speed * 14.0 > 1.1)) {
    return 0;
  }
  // 50 encoder positions per second over dur + 2 s, up to a multiple of 128;
  // in whole nanoseconds: one block of 128 positions covers 2.56 s.
  constexpr std::int64_t kNanosPer128Positions = 2'560'000'000;
  const std::int64_t covered = dur.count() + 2'000'000'000;
  // For example, 3 s of audio covers 5 s, which rounds up to 2 blocks or 256 positions and is then
  // raised to the minimum of 384. 10 s covers 12 s, which gives 5 blocks or 640 positions. Audio
  // longer than about 26.16 s would need 12 blocks, so it gets the full window.
  const std::int64_t positions =
      128 * ((covered + kNanosPer128Positions - 1) / kNanosPer128Positions);
  if (positions > 1499) {
    return 0;
  }
  return static_cast<int>(std::max<std::int64_t>(positions, 384));
}

void clear_utterance_buffer(std::vector<float>& utterance) {
  utterance.clear();
  // Memory is given back only when a long utterance grew the buffer past the kept capacity;
  // otherwise the allocation is reused for the next utterance.
  if (utterance.capacity() > kUtteranceKeptCapacity) {
    std::vector<float> smaller;
    smaller.reserve(kUtteranceKeptCapacity);
    utterance.swap(smaller);
  }
}

// Returns true once quiet has held without a break for kSilenceToCommit; any loud round restarts
// the timing.
bool SilenceTracker::update(bool quiet, Instant now) {
  if (!quiet) {
    silence_start_.reset();
    return false;
  }
  if (!silence_start_) {
    silence_start_ = now;
  }
  return now - *silence_start_ >= kSilenceToCommit;
}

PassPlan UtteranceTracker::plan(std::span<const float> utterance, Instant now) {
  // With too little audio, the plan keeps listening and leaves the noise floor and the silence
  // timing untouched.
  if (utterance.size() < kMinPassSamples) {
    return {};
  }

  const float peak = recent_peak(utterance);
  noise_floor_ = next_noise_floor(noise_floor_, peak);
  const float threshold = silence_threshold(noise_floor_);
  const bool silent_long = silence_.update(peak < threshold, now);
  const std::chrono::nanoseconds dur = utterance_duration(utterance.size());
  const bool long_enough = dur >= utterance_length_limit(speed_);
  const bool audio_stopped = now - last_audio_ >= kNoAudioLimit;
  const bool commit = silent_long || long_enough || audio_stopped;

  // No samples have arrived since the last pass, so there is nothing to recognise; a commit then
  // only sends the line already heard.
  if (utterance.size() == passed_samples_) {
    return {commit ? PassPlan::Step::kCommitHeard : PassPlan::Step::kKeepListening, commit, 0};
  }
  // Between passes, the plan waits out kPassInterval unless the utterance has to end now.
  if (!commit && now - last_pass_ < kPassInterval) {
    return {};
  }
  // When the audio is only faint, a commit drops the utterance unheard; otherwise no pass runs,
  // but the round still counts as a pass for pacing.
  if (!has_voice(utterance, threshold)) {
    last_pass_ = now;
    return {commit ? PassPlan::Step::kDropUtterance : PassPlan::Step::kKeepListening, commit, 0};
  }
  return {PassPlan::Step::kRecognise, commit, audio_context(speed_, dur)};
}

// The measured pass time per second of audio updates the speed, which the next plan uses for both
// the length limit and the audio context.
void UtteranceTracker::pass_finished(Instant pass_start, Instant now, std::size_t samples) {
  const double pass_secs = std::chrono::duration<double>(now - pass_start).count();
  speed_ = next_speed(speed_, pass_secs, utterance_duration(samples));
  last_pass_ = now;
  passed_samples_ = samples;
}

}  // namespace qb
