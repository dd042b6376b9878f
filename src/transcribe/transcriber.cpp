/*
 * Runs the transcription loop on one thread. Each round gathers queued audio into the current
 * utterance, reads the clock once, and lets UtteranceTracker choose to wait, drop the utterance,
 * commit the last line, or run a pass. A pass hands the whole utterance to the Recognizer, joins
 * its segments into a line, reports the slips that ReportedCounts judges new, and sends the line
 * as interim or committed text. Clearing resets the buffer, the last line, the tracker and the
 * counts together.
 */
#include "transcribe/transcriber.h"

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/thread_name.h"
#include "matcher/matcher.h"
#include "transcribe/reported_counts.h"
#include "transcribe/segment_text.h"
#include "transcribe/utterance_rules.h"

namespace qb {
namespace {

class Transcriber {
 public:
  // tracker_ is initialised from c_, which is declared first, so c_ has already been moved in when
  // the clock is read.
  Transcriber(TranscriberContext context, std::unique_ptr<Recognizer> recognizer)
      : c_(std::move(context)), recognizer_(std::move(recognizer)), tracker_(c_.clock->now()) {
    params_.thread_count = transcription_thread_count(c_.processors);
    utterance_.reserve(kUtteranceCapacity);
  }

  void run() {
    while (!c_.stop->load()) {
      bool took = false;
      if (!take_audio(took)) return;
      // One reading of the clock per round, right after the audio is in.
      Instant now = c_.clock->now();
      if (took) tracker_.audio_taken(now);
      PassPlan plan = tracker_.plan(utterance_, now);
      switch (plan.step) {
        case PassPlan::Step::kKeepListening:
          break;
        case PassPlan::Step::kDropUtterance:
          clear_utterance();
          break;
        case PassPlan::Step::kCommitHeard:
          // Its slips were reported with that pass.
          if (!last_line_.empty()) c_.events.send(CommittedText{last_line_});
          clear_utterance();
          break;
        case PassPlan::Step::kRecognise:
          if (!recognise(plan)) return;
          break;
      }
    }
  }

 private:
  // Waits briefly for one block, then takes what else is queued; `took` says
  // whether any came. False once the capture has ended and every block is taken.
  bool take_audio(bool& took) {
    RecvStatus status{};
    // recv_for waits at most kAudioWait, so the loop keeps checking the stop flag and the
    // tracker's timers even when no audio arrives.
    auto block = c_.audio.recv_for(kAudioWait, &status);
    if (status == RecvStatus::kClosed) return false;
    if (block) {
      append(*block);
      took = true;
    }
    while (auto more = c_.audio.try_recv()) {
      append(*more);
      took = true;
    }
    return true;
  }

  void append(const AudioBlock& block) {
    utterance_.insert(utterance_.end(), block.begin(), block.end());
  }

  // One pass; false after a failure was sent.
  bool recognise(const PassPlan& plan) {
    Instant pass_start = c_.clock->now();
    params_.audio_ctx = plan.audio_ctx;
    auto segments = recognizer_->recognize(utterance_, params_);
    if (!segments) {
      c_.events.send(WorkerFailure{segments.error().outermost()});
      return false;
    }
    std::vector<const char*> texts;
    texts.reserve(segments->size());
    for (const std::string& text : *segments) texts.push_back(text.c_str());
    std::string line = join_segment_texts(texts);
    // The tracker records how many samples this pass covered. If no new audio arrives before the
    // next round, plan then sees the same size and does not recognise the same audio twice.
    tracker_.pass_finished(pass_start, c_.clock->now(), utterance_.size());
    // The line is stored even when it is empty; kCommitHeard sends it only when it is not.
    last_line_ = line;

    if (!line.empty()) {
      report_slips(line);
      if (plan.commit) {
        c_.events.send(CommittedText{line});
      } else {
        c_.events.send(InterimText{line});
      }
    }
    // A committing pass clears only after its slips and line have been sent, so the counts start
    // afresh with the next utterance.
    if (plan.commit) clear_utterance();
    return true;
  }

  void report_slips(const std::string& line) {
    std::vector<Match> matches;
    {
      // The shared lock is held only while matching, so events are sent without it.
      std::shared_lock lock(c_.word_state->mutex);
      const WordState& ws = c_.word_state->value;
      matches = find_matches(ws.words, ws.allowed, ws.censor, line);
    }
    std::vector<std::string_view> phrases;
    phrases.reserve(matches.size());
    // The views point at match.phrase inside matches, which lives until the reporting loop below
    // has finished.
    for (const Match& match : matches) phrases.emplace_back(match.phrase);
    std::vector<std::uint64_t> fresh = reported_.new_occurrences(phrases);
    for (std::size_t i = 0; i < matches.size(); ++i) {
      if (fresh[i] > 0) c_.events.send(SlipHeard{matches[i], fresh[i]});
    }
  }

  void clear_utterance() {
    clear_utterance_buffer(utterance_);
    last_line_.clear();
    tracker_.utterance_cleared();
    reported_.clear();
  }

  TranscriberContext c_;
  std::unique_ptr<Recognizer> recognizer_;
  UtteranceTracker tracker_;
  ReportedCounts reported_;
  PassParams params_;
  std::vector<float> utterance_;
  // The text of the utterance's latest pass.
  std::string last_line_;
};

}  // namespace

void transcriber_thread(TranscriberContext context) {
  set_current_thread_name("quibbet-transcribe");
  // If no recogniser can be made, the failure is sent and the thread ends without reading any
  // audio.
  auto recognizer = context.model->make_recognizer();
  if (!recognizer) {
    context.events.send(WorkerFailure{recognizer.error().outermost()});
    return;
  }
  Transcriber(std::move(context), std::move(*recognizer)).run();
}

}  // namespace qb
