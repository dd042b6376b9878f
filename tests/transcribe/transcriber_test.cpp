#include "transcribe/transcriber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "matcher/overlay_file.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "transcribe/scripted_model.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

AudioBlock tone(std::chrono::milliseconds length, float amplitude) {
  AudioBlock block(static_cast<std::size_t>(length.count()) * 16);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = (i % 2 ? amplitude : -amplitude);
  return block;
}

// A worker over a scripted recogniser, a hand-moved clock and the built-in word list.
struct WorkerRig {
  explicit WorkerRig(std::vector<ScriptedPass> script) {
    auto [audio_tx, audio_rx] = make_channel<AudioBlock>();
    auto [event_tx, event_rx] = make_channel<WorkerEvent>();
    audio = std::move(audio_tx);
    events = std::move(event_rx);
    auto words = std::make_shared<RwLocked<WordState>>();
    bool unread = false;
    words->value = load_word_state(dir.path(), CensorStyle::kInitial, unread);
    TranscriberContext context{std::move(audio_rx),
                               std::move(event_tx),
                               make_scripted_model(std::move(script)),
                               words,
                               stop,
                               clock,
                               4};
    worker = std::thread(transcriber_thread, std::move(context));
  }
  ~WorkerRig() {
    stop->store(true);
    audio.reset();
    if (worker.joinable()) worker.join();
  }

  // The next event, waiting up to a few seconds; nullopt when none came.
  std::optional<WorkerEvent> next() {
    RecvStatus status{};
    return events.recv_for(5s, &status);
  }
  // True when no event arrives within `wait` (the worker keeps looping).
  bool quiet_for(std::chrono::milliseconds wait) {
    RecvStatus status{};
    return !events.recv_for(wait, &status).has_value();
  }
  // Waits until the worker has taken every block sent and has read the clock
  // since: it has judged the audio at the time before the test moves it.
  // (The worker reads the clock right after taking audio, and it alone reads it.)
  void settle() {
    test::wait_until([&] { return audio.queued() == 0; }, 30s, "the worker to take the audio");
    std::uint64_t seen = clock->reads();
    test::wait_until([&] { return clock->reads() > seen; }, 30s, "the worker to read the clock");
  }

  test::TempDir dir;
  std::shared_ptr<testing_support::FakeClock> clock =
      std::make_shared<testing_support::FakeClock>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  Sender<AudioBlock> audio;
  Receiver<WorkerEvent> events;
  std::thread worker;
};

std::string text_of(const std::optional<WorkerEvent>& event) {
  if (!event) return "<none>";
  if (auto* e = std::get_if<InterimText>(&*event)) return "interim:" + e->text;
  if (auto* e = std::get_if<CommittedText>(&*event)) return "committed:" + e->text;
  if (auto* e = std::get_if<SlipHeard>(&*event)) {
    return "slip:" + e->match.phrase + "x" + std::to_string(e->new_occurrences);
  }
  return "failure:" + std::get<WorkerFailure>(*event).text;
}

TEST(Transcriber, PassesReportOnlyNewSlipsAndCommitAfterSilence) {
  WorkerRig rig(
      {{{"  oh shit"}}, {{"oh shit,", " shit"}}, {{"(laughs)", "oh shit shit."}}, {{"shit"}}});
  rig.audio.send(tone(1000ms, 0.3f));
  rig.settle();
  rig.clock->advance(1s);
  EXPECT_TRUE(rig.quiet_for(300ms)) << "no pass under 1.1 s";

  rig.audio.send(tone(200ms, 0.3f));
  rig.settle();
  EXPECT_EQ(text_of(rig.next()), "slip:shitx1");
  EXPECT_EQ(text_of(rig.next()), "interim:oh shit");

  rig.audio.send(tone(500ms, 0.3f));
  rig.settle();
  EXPECT_TRUE(rig.quiet_for(300ms)) << "passes are paced 0.9 s apart";
  rig.clock->advance(1s);
  EXPECT_EQ(text_of(rig.next()), "slip:shitx1");
  EXPECT_EQ(text_of(rig.next()), "interim:oh shit, shit");

  // Silence: once it has lasted 0.6 s the utterance ends with one more pass.
  rig.audio.send(tone(700ms, 0.0f));
  rig.settle();
  rig.clock->advance(700ms);
  EXPECT_EQ(text_of(rig.next()), "committed:oh shit shit.");

  // The next utterance reports its slips afresh.
  rig.audio.send(tone(1200ms, 0.3f));
  rig.settle();
  rig.clock->advance(1s);
  EXPECT_EQ(text_of(rig.next()), "slip:shitx1");
  EXPECT_EQ(text_of(rig.next()), "interim:shit");
}

// Speech cut off in the middle (a stalled sound server): one pass hears it;
// none runs again over the same audio, and once audio has stopped coming the
// utterance ends with that pass's text. The next pass in the script proves it.
TEST(Transcriber, AnUtteranceThatStopsGrowingIsHeardOnceAndEndsWhenAudioStops) {
  WorkerRig rig({{{"oh shit"}}, {{"after the stall"}}});
  rig.audio.send(tone(1200ms, 0.3f));
  rig.settle();
  rig.clock->advance(1s);
  EXPECT_EQ(text_of(rig.next()), "slip:shitx1");
  EXPECT_EQ(text_of(rig.next()), "interim:oh shit");

  // Past the pacing since that pass, not yet 2 s since the audio.
  rig.clock->advance(950ms);
  rig.settle();
  EXPECT_TRUE(rig.quiet_for(300ms)) << "no second pass over the same audio";
  rig.clock->advance(50ms);
  EXPECT_EQ(text_of(rig.next()), "committed:oh shit");
  EXPECT_TRUE(rig.quiet_for(300ms)) << "the slip is not reported again";

  // Audio again: a new utterance, and the script's next pass.
  rig.audio.send(tone(1200ms, 0.3f));
  rig.settle();
  rig.clock->advance(1s);
  EXPECT_EQ(text_of(rig.next()), "interim:after the stall");
}

TEST(Transcriber, AFailingPassEndsTheWorkerAfterItsError) {
  WorkerRig rig({std::nullopt});
  rig.audio.send(tone(1200ms, 0.3f));
  rig.settle();
  rig.clock->advance(1s);
  EXPECT_EQ(text_of(rig.next()), "failure:The speech model failed on a chunk of audio");
  rig.worker.join();
  EXPECT_EQ(text_of(rig.next()), "<none>");
}

TEST(Transcriber, StopEndsWithoutAFinalPass) {
  WorkerRig rig({{{"never heard"}}});
  rig.audio.send(tone(1200ms, 0.3f));
  rig.settle();
  rig.stop->store(true);
  rig.worker.join();
  EXPECT_EQ(text_of(rig.next()), "<none>");
}

TEST(Transcriber, EndsWhenTheCaptureIsGone) {
  WorkerRig rig({});
  rig.audio.reset();
  rig.worker.join();
  EXPECT_EQ(text_of(rig.next()), "<none>");
}

TEST(Transcriber, SilentAudioIsNeverRecognised) {
  WorkerRig rig({{{"should not appear"}}});
  rig.audio.send(tone(3000ms, 0.001f));
  rig.settle();
  rig.clock->advance(2s);
  EXPECT_TRUE(rig.quiet_for(500ms));
}

}  // namespace
}  // namespace qb
