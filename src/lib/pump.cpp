#include "lib/pump.h"

#include <cstdint>
#include <mutex>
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
        end_session();
        if (c_.on_failure_end) c_.on_failure_end();
        return;
      }
    }
    end_session();
  }

 private:
  void on_slip(const SlipHeard& slip) {
    Instant now = c_.clock->now();
    std::uint32_t offset = slip_offset_secs(c_.start, now);
    std::uint32_t total = 0;
    std::vector<TopEntry> top;
    {
      std::unique_lock live(c_.live->mutex);
      count_slip(c_.live->value.counts, c_.live->value.slip_offsets, slip.match.phrase,
                 slip.new_occurrences, offset);
      total = session_total(c_.live->value);
      std::shared_lock settings(c_.settings->mutex);
      top = session_top(c_.live->value, c_.settings->value.censor);
      live.unlock();
    }
    BeepValues beep = beep_values();
    if (cooldown_.beep_due(now, beep.cooldown_ms)) {
      c_.beep->send(PlayRequest{beep.volume, beep.length, beep.sound});
    }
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

  void end_session() {
    Session record;
    {
      std::lock_guard live(c_.live->mutex);
      c_.live->value.ended = local_now();
      c_.live->value.listened_secs = whole_seconds_between(c_.start, c_.clock->now());
      record = c_.live->value;
    }
    {
      std::lock_guard store(c_.store->mutex);
      if (keep_session_record(session_total(record), record.listened_secs)) {
        c_.store->value.sessions.push_back(std::move(record));
        auto saved = save_store(c_.data_dir, c_.store->value);
        if (!saved) c_.app->emit(kErrorEvent, error_payload(stats_save_error_text(saved.error())));
      }
    }
    c_.app->emit(kStoppedEvent, std::string(kStoppedPayload));
  }

  PumpContext c_;
  BeepCooldown cooldown_;
};

}  // namespace

void pump_thread(PumpContext context) {
  set_current_thread_name("quibbet-pump");
  Pump(std::move(context)).run();
}

}  // namespace qb
