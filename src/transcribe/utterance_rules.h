// The transcription worker's decisions, free of whisper.cpp and of threads:
// when an utterance is long enough to recognise, when it holds voice, when it
// ends (silence, length limit, or no more audio), how passes are paced (never
// twice over the same audio), how fast recognition is, and how much of the
// encoder a pass needs. Times come from the caller's monotonic clock, so tests
// drive them by hand.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "base/monotonic_clock.h"

namespace qb {

// Utterance buffer sizes in 16 kHz samples: allocated for 14.9 s, kept at
// most at 14 s between utterances.
inline constexpr std::size_t kUtteranceCapacity = 238400;
inline constexpr std::size_t kUtteranceKeptCapacity = 224000;
// No pass below 1.1 s: whisper.cpp gives nothing useful (and reads out of
// bounds below 201 samples) for very short audio.
inline constexpr std::size_t kMinPassSamples = 17600;
// The window whose peak decides between voice and silence: the last 0.6 s.
inline constexpr std::size_t kRecentPeakSamples = 9600;
inline constexpr float kInitialNoiseFloor = 0.012f;
// How long one receive waits for audio, so that a stop is seen promptly.
inline constexpr std::chrono::milliseconds kAudioWait{120};
// Passes over a growing utterance at most this often (after the previous pass ended).
inline constexpr std::chrono::milliseconds kPassInterval{900};
// Quiet this long after speech ends the utterance.
inline constexpr std::chrono::milliseconds kSilenceToCommit{600};

// whisper.cpp threads per pass from the logical processors the system reports
// (0 = unknown): one core stays free for capture, the pump and the page.
int transcription_thread_count(unsigned processors_reported);

// The utterance's length: 62.5 us per sample, exact in nanoseconds.
std::chrono::nanoseconds utterance_duration(std::size_t samples);

// The largest |x| over the last 0.6 s of the utterance (all of it when shorter).
float recent_peak(std::span<const float> utterance);

// The noise floor falls quickly toward a quieter peak and rises slowly toward a louder one.
float next_noise_floor(float floor, float peak);
// The level below which the room counts as silent: 2.5 x floor, kept in [0.012, 0.06].
float silence_threshold(float floor);
// Whether any sample rises above twice the threshold; without one a pass is wasted.
bool has_voice(std::span<const float> utterance, float threshold);

// Utterance length after which it is recognised and committed whatever is said:
// 14 s until a speed is known, then what takes about 1.1 s to recognise, in [4, 14] s.
std::chrono::nanoseconds utterance_length_limit(std::optional<double> speed);

// Seconds of recognition per second of audio, smoothed over passes (0.7 old, 0.3 new).
double next_speed(std::optional<double> speed, double pass_secs, std::chrono::nanoseconds dur);

// whisper.cpp's audio_ctx for a pass: on a slow machine the encoder covers only
// the utterance plus 2 s (at least 384 positions); 0 = the model's full context.
int audio_context(std::optional<double> speed, std::chrono::nanoseconds dur);

// Empties the buffer for the next utterance, giving back room beyond 14 s.
void clear_utterance_buffer(std::vector<float>& utterance);

// How long the room has been quiet.
class SilenceTracker {
 public:
  // Records one reading; true once quiet has lasted at least 0.6 s.
  bool update(bool quiet, Instant now);
  void clear() { silence_start_.reset(); }

 private:
  std::optional<Instant> silence_start_;
};

// What the worker does with the utterance it holds, after taking in audio.
struct PassPlan {
  enum class Step {
    kKeepListening,  // too short, paced out, or no voice yet
    kDropUtterance,  // the utterance ended without voice: clear it, send nothing
    kRecognise,      // run a pass; commit = the utterance ends with it
    kCommitHeard,    // it ended with nothing new since its last pass: that pass's text is final
  };
  Step step = Step::kKeepListening;
  bool commit = false;
  int audio_ctx = 0;
};

// The worker's state across iterations: noise floor, silence, pacing, speed.
class UtteranceTracker {
 public:
  explicit UtteranceTracker(Instant worker_start)
      : last_pass_(worker_start), last_audio_(worker_start) {}

  // Audio was taken in at `now`. Once none has come for kNoAudioLimit, the
  // utterance ends as it does at silence.
  void audio_taken(Instant now) { last_audio_ = now; }
  PassPlan plan(std::span<const float> utterance, Instant now);
  // After a pass started at `pass_start` over `samples` samples ends at `now`.
  void pass_finished(Instant pass_start, Instant now, std::size_t samples);
  // The utterance was cleared: silence starts afresh; floor, speed and pacing stay.
  void utterance_cleared() {
    silence_.clear();
    passed_samples_ = 0;
  }

  float noise_floor() const { return noise_floor_; }
  std::optional<double> speed() const { return speed_; }

 private:
  float noise_floor_ = kInitialNoiseFloor;
  SilenceTracker silence_;
  Instant last_pass_;
  Instant last_audio_;
  // How much of the utterance the last pass heard: a pass over the same audio
  // again would only repeat it.
  std::size_t passed_samples_ = 0;
  std::optional<double> speed_;
};

}  // namespace qb
