#include "lib/pump.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>

#include "base/thread_name.h"
#include "lib/event_payloads.h"
#include "lib/pump_rules.h"
#include "lib/transcript_segments.h"
#include "stats/local_date_time.h"
#include "stats/store_file.h"

namespace qb {
namespace {

// The gave-up cause is appended after this prefix.
constexpr std::string_view kMicrophoneStoppedText =
    "The microphone stopped, so the session was stopped: ";

// The local time `ago` before `now`.
LocalDateTime local_time_before(const LocalDateTime& now, Instant::duration ago) {
  // Works in nanoseconds since the epoch, floors to whole seconds and keeps the rest as nanos. For
  // example, now = 100 s + 200 ms and ago = 1.5 s gives 98.7 s, so 98 seconds and 700000000
  // nanoseconds, in the same zone offset.
  auto ns = std::chrono::nanoseconds(now.nanos) + std::chrono::seconds(now.utc_secs) -
            std::chrono::duration_cast<std::chrono::nanoseconds>(ago);
  auto secs = std::chrono::floor<std::chrono::seconds>(ns);
  return in_local_zone(secs.count(), static_cast<std::uint32_t>((ns - secs).count()),
                       now.offset_secs);
}

struct BeepValues {
  std::uint64_t cooldown_ms;
  float volume;
  float length;
  SoundId sound;
};

class Pump {
 public:
  explicit Pump(PumpContext context) : c_(std::move(context)) {}

  void run() {
    // The loop ends when recv yields no event, and the session is then closed normally at the
    // bottom of run.
    while (auto event = c_.events.recv()) {
      if (auto* interim = std::get_if<InterimText>(&*event)) {
        c_.app->emit(kTranscriptEvent, interim_transcript_payload(
                                           transcript_segments(interim->text, *c_.word_state)));
      } else if (auto* committed = std::get_if<CommittedText>(&*event)) {
        c_.app->emit(kTranscriptEvent, committed_transcript_payload(
                                           transcript_segments(committed->text, *c_.word_state)));
      } else if (auto* slip = std::get_if<SlipHeard>(&*event)) {
        on_slip(*slip);
      } else if (auto* failure = std::get_if<WorkerFailure>(&*event)) {
        c_.app->emit(kErrorEvent, error_payload(failure->text));
        // The session ends at the current time, since a failure carries no time of loss.
        end_session(std::nullopt);
        if (c_.on_failure_end) c_.on_failure_end();
        // Returning here skips the end_session at the end of run, so the record is closed only
        // once.
        return;
      } else if (auto* news = std::get_if<CaptureNews>(&*event)) {
        if (auto* lost = std::get_if<CaptureLost>(news)) {
          deaf_.lost(lost->at);
        } else if (auto* back = std::get_if<CaptureBack>(news)) {
          deaf_.back(back->at);
        } else if (auto* gave_up = std::get_if<CaptureGaveUp>(news)) {
          // Ends as a recognition failure does; the record stops where the
          // microphone did.
          deaf_.lost(gave_up->lost_at);
          c_.app->emit(kErrorEvent,
                       error_payload(std::string(kMicrophoneStoppedText) + gave_up->cause));
          end_session(gave_up->lost_at);
          if (c_.on_failure_end) c_.on_failure_end();
          return;
        }
      }
    }
    end_session(std::nullopt);
  }

 private:
  void on_slip(const SlipHeard& slip) {
    Instant now = c_.clock->now();
    // Seconds since the session started, capped at the uint32_t maximum.
    std::uint32_t offset = slip_offset_secs(c_.start, now);
    std::uint32_t total = 0;
    std::vector<TopEntry> top;
    {
      std::unique_lock live(c_.live->mutex);
      count_slip(c_.live->value.counts, c_.live->value.slip_offsets, slip.match.phrase,
                 slip.new_occurrences, offset);
      total = session_total(c_.live->value);
      // The settings lock is taken while the live lock is held, so the order is live first, then
      // settings.
      std::shared_lock settings(c_.settings->mutex);
      top = session_top(c_.live->value, c_.settings->value.censor);
      // The live lock is released before the beep and the emit, so neither waits on the counts.
      live.unlock();
    }
    // The beep settings are read again here under their own lock, after the counts are done.
    BeepValues beep = beep_values();
    if (cooldown_.beep_due(now, beep.cooldown_ms)) {
      c_.beep->send(PlayRequest{beep.volume, beep.length, beep.sound});
    }
    // The string_views in the notice point into `slip` and `top`, which both outlive this emit
    // call.
    c_.app->emit(kSlipEvent, slip_payload({.censored = slip.match.censored,
                                           .tier = word(slip.match.tier),
                                           .phrase = slip.match.phrase,
                                           .total = total,
                                           .top = top}));
  }

  BeepValues beep_values() const {
    std::shared_lock lock(c_.settings->mutex);
    const Settings& s = c_.settings->value;
    return {s.beep_cooldown_ms, s.volume, s.beep_length, s.sound};
  }

  // `lost_at`: the session ends because its input was lost then.
  void end_session(std::optional<Instant> lost_at) {
    Session record;
    {
      Instant now = c_.clock->now();
      LocalDateTime ended = local_now();
      // When the input was lost earlier, the local end time is moved back by the gap. Loss 4 s
      // before now gives an end 4 s earlier than local_now().
      if (lost_at && *lost_at < now) ended = local_time_before(ended, now - *lost_at);
      std::lock_guard live(c_.live->mutex);
      c_.live->value.ended = ended;
      Instant end = lost_at.value_or(now);
      // Listened time and deaf spans are both cut at the loss time when there is one, otherwise at
      // now.
      c_.live->value.listened_secs = deaf_.listened_secs(c_.start, end);
      c_.live->value.deaf_spans = deaf_.record_spans(c_.start, end);
      // The record is copied out so the store lock is never held together with the live lock.
      record = c_.live->value;
    }
    {
      std::lock_guard store(c_.store->mutex);
      if (keep_session_record(session_total(record), record.listened_secs)) {
        c_.store->value.sessions.push_back(std::move(record));
        auto saved = save_store(c_.data_dir, c_.store->value);
        // A failed save is reported as an error event; the session still stops and the record
        // stays in the in-memory store.
        if (!saved) c_.app->emit(kErrorEvent, error_payload(stats_save_error_text(saved.error())));
      }
    }
    // Sent on every path through end_session, after any save error, and before on_failure_end
    // runs.
    c_.app->emit(kStoppedEvent, std::string(kStoppedPayload));
  }

  PumpContext c_;
  // Keeps the last beep time across slips for the whole session.
  BeepCooldown cooldown_;
  // Collects lost and back news from capture to shorten listened time and record deaf spans.
  DeafSpans deaf_;
};

}  // namespace

void pump_thread(PumpContext context) {
  set_current_thread_name("quibbet-pump");
  Pump(std::move(context)).run();
}

}  // namespace qb
