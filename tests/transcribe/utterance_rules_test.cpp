/*
 * Checks the rules that decide, for audio at 16 kHz, when a recognition pass runs, when an
 * utterance ends and how much encoder context a pass gets. Free functions cover thread counts,
 * durations, peaks, the noise floor, the silence threshold, speed smoothing and context size.
 * SilenceTracker counts quiet time. UtteranceTracker combines these rules into a PassPlan step.
 * Its tests move a FakeClock by hand, call audio_taken before plan and call pass_finished after
 * each pass.
 */
#include "transcribe/utterance_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "support/fake_clock.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeClock;
using Step = PassPlan::Step;

// Uses 16 samples per millisecond, the 16 kHz rate the rules assume. For example, 1100 ms is 17600
// samples.
std::size_t samples_for(std::chrono::milliseconds ms) {
  return static_cast<std::size_t>(ms.count()) * 16;
}

// Voice: a buzz at 0.3 that lies far above any threshold.
std::vector<float> voiced(std::chrono::milliseconds ms) {
  std::vector<float> samples(samples_for(ms));
  // Alternates four samples at +0.3 with four at -0.3, so every 0.6 s window has a peak of 0.3.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 8 < 4) ? 0.3f : -0.3f;
  return samples;
}
std::vector<float> quiet(std::chrono::milliseconds ms) {
  // Uses amplitude 0.001, which is below any threshold. silence_threshold never goes below 0.012,
  // and voice needs twice the threshold.
  return std::vector<float>(samples_for(ms), 0.001f);
}
void append(std::vector<float>& to, const std::vector<float>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// The thread count is processors minus one, at least 1 and at most 8. Zero processors gives 3.
TEST(TranscriptionThreadCount, LeavesOneProcessorFreeUpToEightThreads) {
  const std::vector<std::pair<unsigned, int>> cases = {{0, 3}, {1, 1}, {2, 1},  {3, 2}, {4, 3},
                                                       {8, 7}, {9, 8}, {16, 8}, {64, 8}};
  for (auto [processors, threads] : cases) {
    EXPECT_EQ(transcription_thread_count(processors), threads) << processors << " processors";
  }
}

// One sample lasts 1/16000 s, exactly 62500 ns. kMinPassSamples is 17600 samples, which is 1.1 s.
TEST(UtteranceDuration, IsExactInNanoseconds) {
  EXPECT_EQ(utterance_duration(0), 0ns);
  EXPECT_EQ(utterance_duration(1), 62500ns);
  EXPECT_EQ(utterance_duration(16000), 1s);
  EXPECT_EQ(utterance_duration(kMinPassSamples), 1100ms);
}

TEST(RecentPeak, LooksOnlyAtTheLastSixTenthsOfASecond) {
  std::vector<float> samples(20000, 0.01f);
  samples[20000 - 9601] = 0.9f;   // just outside the window
  samples[20000 - 9600] = -0.2f;  // the oldest sample inside it
  EXPECT_FLOAT_EQ(recent_peak(samples), 0.2f);
  EXPECT_FLOAT_EQ(recent_peak(std::vector<float>{0.1f, -0.5f}), 0.5f);
  EXPECT_FLOAT_EQ(recent_peak({}), 0.0f);
}

// A quieter peak pulls the floor down with weight 0.2. An equal or louder peak moves it with
// weight 0.005, so a burst of speech barely raises the floor.
TEST(NoiseFloor, FallsQuicklyAndRisesSlowly) {
  struct Case {
    float floor, peak, expected;
  };
  const std::vector<Case> cases = {
      {0.012f, 0.002f, 0.8f * 0.012f + 0.2f * 0.002f},  // quieter: quick fall
      {0.012f, 0.3f, 0.995f * 0.012f + 0.005f * 0.3f},  // louder: slow rise
      {0.012f, 0.012f, 0.012f},                         // equal: the slow rule, unchanged
      {0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(next_noise_floor(c.floor, c.peak), c.expected) << c.floor << " " << c.peak;
  }
}

// The threshold is 2.5 times the floor, held between 0.012 and 0.06. For example, 0.004 gives
// 0.01, which is raised to 0.012, and 0.024 gives exactly 0.06.
TEST(SilenceThreshold, IsTwoAndAHalfFloorsWithinItsBounds) {
  const std::vector<std::pair<float, float>> cases = {{0.0f, 0.012f},  {0.004f, 0.012f},
                                                      {0.01f, 0.025f}, {0.02f, 0.05f},
                                                      {0.024f, 0.06f}, {0.5f, 0.06f}};
  for (auto [floor, threshold] : cases)
    EXPECT_FLOAT_EQ(silence_threshold(floor), threshold) << floor;
}

TEST(HasVoice, NeedsASampleAboveTwiceTheThreshold) {
  EXPECT_FALSE(has_voice(std::vector<float>{0.01f, 0.024f, -0.024f}, 0.012f));
  EXPECT_TRUE(has_voice(std::vector<float>{0.01f, 0.0241f}, 0.012f));
  EXPECT_TRUE(has_voice(std::vector<float>{-0.03f}, 0.012f));
  EXPECT_FALSE(has_voice({}, 0.012f));
}

// The cases fit 1.1 s divided by the speed, held between 4 and 14 s. A speed of 0.2 gives 5.5 s,
// 0.1 gives 11 s, and 0.05 gives 22 s, which is cut to 14. An unknown or zero speed gives 14 s.
TEST(UtteranceLengthLimit, FollowsTheMeasuredSpeedBetweenFourAndFourteenSeconds) {
  const std::vector<std::pair<std::optional<double>, std::chrono::nanoseconds>> cases = {
      {std::nullopt, 14s}, {0.2, 5500ms}, {0.5, 4s}, {0.05, 14s},
      {0.1, 11s},          {0.0, 14s},    {10.0, 4s}};
  for (auto [speed, limit] : cases) {
    EXPECT_EQ(utterance_length_limit(speed), limit) << speed.value_or(-1);
  }
}

// Speed is pass time divided by audio length, so 0.5 s over 2 s gives 0.25. Later passes weigh the
// old speed by 0.7 and the new one by 0.3, where the new one here is 0.9 s over 3 s, or 0.3.
TEST(RecognitionSpeed, FirstPassSetsItLaterPassesAreSmoothed) {
  const double first = next_speed(std::nullopt, 0.5, 2s);
  EXPECT_DOUBLE_EQ(first, 0.25);
  EXPECT_DOUBLE_EQ(next_speed(first, 0.9, 3s), 0.7 * 0.25 + 0.3 * 0.3);
  // Very short audio counts as a quarter second.
  EXPECT_DOUBLE_EQ(next_speed(std::nullopt, 0.1, 100ms), 0.4);
}

// The cases fit 50 positions per second of the utterance plus 2 s, rounded up to a multiple of 128
// and at least 384. For example, 5 s becomes 7 s, which is 350 positions, raised to 384. 5680 ms
// gives exactly 384, while 5681 ms needs 512. Counts as large as 26.5 s gives, a speed whose 14 s
// pass would take under 1.1 s, and no speed all give 0.
TEST(AudioContext, CoversTheUtterancePlusTwoSecondsOnSlowMachines) {
  struct Case {
    std::optional<double> speed;
    std::chrono::nanoseconds dur;
    int expected;
  };
  const std::vector<Case> cases = {
      {0.2, 5s, 384},       {0.2, 6s, 512},     {0.2, 14s, 896},
      {0.2, 26500ms, 0},    {0.2, 1100ms, 384},  // fewer positions are raised to 384
      {0.2, 3120ms, 384},                        // exactly 256 positions
      {0.2, 3121ms, 384},   {0.2, 5680ms, 384}, {0.2, 5681ms, 512},
      {0.05, 5s, 0},  // fast enough: 0.05 x 14 is below 1.1
      {std::nullopt, 5s, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(audio_context(c.speed, c.dur), c.expected)
        << c.speed.value_or(-1) << " " << c.dur.count() << " ns";
  }
}

// Clearing a buffer that reserved kUtteranceCapacity cuts it back to kUtteranceKeptCapacity. A
// small buffer keeps the capacity it had.
TEST(ClearUtteranceBuffer, EmptiesAndGivesBackRoomBeyondFourteenSeconds) {
  std::vector<float> big;
  big.reserve(kUtteranceCapacity);
  big.resize(1000, 0.5f);
  clear_utterance_buffer(big);
  EXPECT_TRUE(big.empty());
  EXPECT_EQ(big.capacity(), kUtteranceKeptCapacity);

  std::vector<float> small(1000, 0.5f);
  const std::size_t capacity = small.capacity();
  clear_utterance_buffer(small);
  EXPECT_TRUE(small.empty());
  EXPECT_EQ(small.capacity(), capacity);
}

// update(quiet, now) returns true once quiet has lasted 600 ms since the first quiet call of a
// stretch. Any non-quiet call ends the stretch, and the next quiet call starts a new one. clear()
// also starts afresh.
TEST(SilenceTracker, EndsAfterSixTenthsOfQuietAndRestartsOnSound) {
  FakeClock clock;
  SilenceTracker silence;
  EXPECT_FALSE(silence.update(true, clock.now()));
  clock.advance(599ms);
  EXPECT_FALSE(silence.update(true, clock.now()));
  clock.advance(1ms);
  EXPECT_TRUE(silence.update(true, clock.now()));
  EXPECT_FALSE(silence.update(false, clock.now()));
  clock.advance(100ms);
  EXPECT_FALSE(silence.update(true, clock.now()));  // a new quiet stretch starts here
  clock.advance(600ms);
  EXPECT_TRUE(silence.update(true, clock.now()));
  silence.clear();
  EXPECT_FALSE(silence.update(true, clock.now()));
}

class UtteranceTrackerTest : public testing::Test {
 protected:
  FakeClock clock;
  // The construction time counts as a pacing start, so a plan within 0.9 s of it waits, as the
  // length-limit cases show.
  UtteranceTracker tracker{clock.now()};

  // Audio keeps coming: the utterance as it is now was just taken in.
  PassPlan plan(const std::vector<float>& utterance) {
    // Marks the audio as just taken, which keeps the audio-stopped rule (2 s after the last audio)
    // out of the tests that use this helper.
    tracker.audio_taken(clock.now());
    return tracker.plan(utterance, clock.now());
  }
  // A pass that took `pass_time` over `utterance`, ending now.
  void run_pass(const std::vector<float>& utterance, std::chrono::nanoseconds pass_time) {
    // The pass ends at the advanced time, and pacing is counted from that end.
    const Instant start = clock.now();
    clock.advance(pass_time);
    tracker.pass_finished(start, clock.now(), utterance.size());
  }
};

TEST_F(UtteranceTrackerTest, NoPassBelowOnePointOneSeconds) {
  // Moving the clock 5 s clears the pacing since construction, leaving only the length rule. 1099
  // ms is 17584 samples, which is under the 17600 minimum.
  clock.advance(5s);
  const std::vector<float> almost = voiced(1099ms);
  EXPECT_EQ(plan(almost).step, Step::kKeepListening);
  const PassPlan enough = plan(voiced(1100ms));
  EXPECT_EQ(enough.step, Step::kRecognise);
  EXPECT_FALSE(enough.commit);
  // No speed has been measured yet, so the pass gets full context (0).
  EXPECT_EQ(enough.audio_ctx, 0);
}

TEST_F(UtteranceTrackerTest, GrowingUtteranceIsRecognisedAtMostEveryNineTenths) {
  std::vector<float> utterance = voiced(1500ms);
  clock.advance(1s);
  ASSERT_EQ(plan(utterance).step, Step::kRecognise);
  run_pass(utterance, 300ms);

  append(utterance, voiced(300ms));
  // The first pass ran from 1 s to 1.3 s. A plan 899 ms after its end is still inside the 0.9 s
  // pacing, while one at 900 ms is not.
  clock.advance(899ms);
  EXPECT_EQ(plan(utterance).step, Step::kKeepListening);
  clock.advance(1ms);
  EXPECT_EQ(plan(utterance).step, Step::kRecognise);
}

TEST_F(UtteranceTrackerTest, CommitsOnceQuietHasLastedSixTenthsAfterSpeech) {
  std::vector<float> utterance = voiced(2s);
  clock.advance(2s);
  ASSERT_EQ(plan(utterance).step, Step::kRecognise);
  run_pass(utterance, 100ms);

  // Speech stops: the last 0.6 s turn quiet, then stay quiet for 0.6 s more.
  append(utterance, quiet(600ms));
  // At 2.1 s the last 0.6 s are quiet, so the quiet stretch starts here. The pass ended only 0.1 s
  // earlier, so pacing also holds it back.
  clock.advance(100ms);
  EXPECT_EQ(plan(utterance).step, Step::kKeepListening);  // quiet begins, paced out
  append(utterance, quiet(500ms));
  clock.advance(500ms);
  EXPECT_EQ(plan(utterance).step, Step::kKeepListening);  // 0.5 s of quiet
  append(utterance, quiet(100ms));
  clock.advance(100ms);
  // Quiet has now lasted 0.6 s (from 2.1 s to 2.7 s), so the utterance ends with a final pass that
  // commits.
  const PassPlan last = plan(utterance);
  EXPECT_EQ(last.step, Step::kRecognise);
  EXPECT_TRUE(last.commit);
}

TEST_F(UtteranceTrackerTest, QuietUtteranceIsDroppedWithoutAPass) {
  std::vector<float> utterance = quiet(1200ms);
  clock.advance(1s);
  // 1200 ms of quiet is long enough for a pass, but it holds no voice, so no pass runs and the
  // quiet stretch starts counting here.
  EXPECT_EQ(plan(utterance).step, Step::kKeepListening);  // no voice, not ended yet
  append(utterance, quiet(600ms));
  clock.advance(600ms);
  const PassPlan ended = plan(utterance);
  // After 0.6 s more of quiet, the utterance is dropped with commit set and no pass run.
  EXPECT_EQ(ended.step, Step::kDropUtterance);
  EXPECT_TRUE(ended.commit);
}

TEST_F(UtteranceTrackerTest, VoiceCheckWithoutVoiceRestartsThePacing) {
  clock.advance(1s);
  // A check that finds no voice still counts as a pacing start. Voice that arrives 0.5 s later
  // therefore waits until 0.9 s after that check.
  EXPECT_EQ(plan(quiet(1200ms)).step, Step::kKeepListening);
  clock.advance(500ms);
  EXPECT_EQ(plan(voiced(1200ms)).step, Step::kKeepListening);  // 0.5 s since the check
  clock.advance(400ms);
  EXPECT_EQ(plan(voiced(1200ms)).step, Step::kRecognise);
}

TEST_F(UtteranceTrackerTest, LengthLimitCommitsRegardlessOfPacing) {
  struct Case {
    std::optional<std::chrono::milliseconds> pass_time_over_10s;  // sets the speed
    std::chrono::milliseconds below, at;
  };
  // A pass over 10 s of audio sets the speed to the pass time divided by 10. 2 s gives 0.2 and a
  // 5.5 s limit, 5 s gives 0.5 and 4 s, and 0.5 s gives 0.05 and 14 s.
  const std::vector<Case> cases = {
      {std::nullopt, 13900ms, 14s},
      {2000ms, 5400ms, 5500ms},  // speed 0.2
      {5000ms, 3900ms, 4s},      // speed 0.5
      {500ms, 13900ms, 14s},     // speed 0.05
  };
  for (const Case& c : cases) {
    FakeClock case_clock;
    UtteranceTracker case_tracker(case_clock.now());
    case_clock.advance(500ms);  // less than one pass interval since the worker started
    if (c.pass_time_over_10s) {
      const Instant start = case_clock.now();
      case_clock.advance(*c.pass_time_over_10s);
      case_tracker.pass_finished(start, case_clock.now(), samples_for(10s));
    }
    // Right after a pass: only the length limit can start another.
    case_tracker.audio_taken(case_clock.now());
    // Both plans come right after the pass, inside the pacing interval, so only the length limit
    // can account for the second plan's pass and commit.
    const PassPlan below = case_tracker.plan(voiced(c.below), case_clock.now());
    EXPECT_EQ(below.step, Step::kKeepListening) << c.at.count();
    const PassPlan at = case_tracker.plan(voiced(c.at), case_clock.now());
    EXPECT_EQ(at.step, Step::kRecognise) << c.at.count();
    EXPECT_TRUE(at.commit) << c.at.count();
  }
}

TEST_F(UtteranceTrackerTest, SpeedFromPassesSetsTheAudioContext) {
  std::vector<float> utterance = voiced(2s);
  clock.advance(1s);
  EXPECT_EQ(plan(utterance).audio_ctx, 0);  // speed unknown: full context
  run_pass(utterance, 500ms);
  // This is a 0.5 s pass over 2 s of audio.
  EXPECT_DOUBLE_EQ(*tracker.speed(), 0.25);

  append(utterance, voiced(1s));
  clock.advance(900ms);
  const PassPlan second = plan(utterance);
  ASSERT_EQ(second.step, Step::kRecognise);
  EXPECT_EQ(second.audio_ctx, 384);  // 3 s + 2 s of audio at speed 0.25
  run_pass(utterance, 900ms);
  // The second pass is 0.9 s over 3 s, or 0.3, smoothed with the previous 0.25.
  EXPECT_DOUBLE_EQ(*tracker.speed(), 0.7 * 0.25 + 0.3 * 0.3);
}

TEST_F(UtteranceTrackerTest, NoiseFloorFollowsAQuietRoomDownAndThresholdStaysBounded) {
  const std::vector<float> room = quiet(1200ms);
  float previous = tracker.noise_floor();
  for (int i = 0; i < 40; ++i) {
    // Each plan sees a 0.001 peak below the floor, so the 0.8/0.2 rule moves the floor toward
    // 0.001. It gets within 1e-4 after 40 steps, while the threshold stays at its 0.012 bound.
    clock.advance(120ms);
    plan(room);
    EXPECT_LT(tracker.noise_floor(), previous);
    EXPECT_GE(silence_threshold(tracker.noise_floor()), 0.012f);
    previous = tracker.noise_floor();
  }
  EXPECT_NEAR(tracker.noise_floor(), 0.001f, 1e-4);
}

// A pass hears the utterance as it is; another over the same audio would only
// repeat it. When audio stops coming the utterance ends as at silence: with a
// last pass over what came since the previous one, else with that one's text.
TEST(UtteranceTracker, PassesOnlyOverNewAudioAndEndsTheUtteranceWhenAudioStops) {
  struct Case {
    const char* label;
    std::vector<float> (*sound)(std::chrono::milliseconds);
    std::chrono::milliseconds length;
    bool passed;                      // a pass has heard all of it
    bool cleared;                     // ... then it ended, and as much audio came anew
    std::chrono::milliseconds grown;  // voice that came after the pass
    std::chrono::milliseconds wait;   // from the last audio (and the pass) to the plan
    Step step;
    bool commit;
  };
  // Audio counts as stopped 2 s after it was last taken. With nothing new since a pass, the
  // tracker waits, then ends with kCommitHeard and that pass's text rather than running a second
  // pass. A pass is still owed when audio grew or no pass has run. Audio too short for a pass
  // never ends by the stop rule. After a clear, the last utterance's length no longer marks
  // anything as heard.
  const std::vector<Case> cases = {
      {"not grown, past the pacing", voiced, 2s, true, false, 0ms, 1s, Step::kKeepListening, false},
      {"not grown, just before audio counts as stopped", voiced, 2s, true, false, 0ms, 1999ms,
       Step::kKeepListening, false},
      {"not grown, audio stopped", voiced, 2s, true, false, 0ms, 2s, Step::kCommitHeard, true},
      {"grown, paced out", voiced, 2s, true, false, 300ms, 500ms, Step::kKeepListening, false},
      {"grown, past the pacing", voiced, 2s, true, false, 300ms, 1s, Step::kRecognise, false},
      {"grown, then audio stopped", voiced, 2s, true, false, 300ms, 2s, Step::kRecognise, true},
      {"never passed, audio stopped", voiced, 1200ms, false, false, 0ms, 2s, Step::kRecognise,
       true},
      {"no voice, audio stopped", quiet, 1200ms, false, false, 0ms, 2s, Step::kDropUtterance, true},
      {"too short, audio stopped long ago", voiced, 1000ms, false, false, 0ms, 10s,
       Step::kKeepListening, false},
      {"a new utterance as long as the last one heard", voiced, 2s, true, true, 0ms, 1s,
       Step::kRecognise, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeClock clock;
    UtteranceTracker tracker(clock.now());
    clock.advance(1s);  // past the pacing since the worker started
    std::vector<float> utterance = c.sound(c.length);
    tracker.audio_taken(clock.now());
    // A pass that takes no time but covers every sample marks the whole utterance as heard.
    if (c.passed) tracker.pass_finished(clock.now(), clock.now(), utterance.size());
    if (c.cleared) tracker.utterance_cleared();
    if (c.grown > 0ms) append(utterance, voiced(c.grown));
    // The wait is measured from both the last audio and the pass, since both happened at the same
    // instant.
    clock.advance(c.wait);
    const PassPlan plan = tracker.plan(utterance, clock.now());
    EXPECT_EQ(plan.step, c.step);
    EXPECT_EQ(plan.commit, c.commit);
  }
}

TEST_F(UtteranceTrackerTest, ClearingTheUtteranceRestartsTheSilence) {
  std::vector<float> utterance = voiced(1500ms);
  append(utterance, quiet(600ms));
  clock.advance(1s);
  plan(utterance);  // quiet starts
  // Quiet began at the plan at 1 s. The clear resets that count, so the next plan, 0.6 s later by
  // the clock, only starts a new quiet stretch.
  tracker.utterance_cleared();
  clock.advance(600ms);
  // Quiet for 0.6 s by the clock, but counted from after the clear.
  EXPECT_FALSE(plan(utterance).commit);
}

}  // namespace
}  // namespace qb
