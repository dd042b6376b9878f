// The transcription worker "quibbet-transcribe": gathers the capture's audio
// into utterances, runs the recogniser over each at a measured pace, and tells
// the pump about every newly heard slip and every new line of text.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "audio/audio_block.h"
#include "base/cells.h"
#include "base/channel.h"
#include "base/monotonic_clock.h"
#include "base/processor_count.h"
#include "matcher/word_list.h"
#include "transcribe/recognizer.h"
#include "transcribe/worker_event.h"

namespace qb {

struct TranscriberContext {
  Receiver<AudioBlock> audio;
  Sender<WorkerEvent> events;
  std::shared_ptr<const SpeechModel> model;
  std::shared_ptr<RwLocked<WordState>> word_state;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<const MonotonicClock> clock = std::make_shared<SteadyClock>();
  // Logical processors the process may run on (0 = unknown).
  unsigned processors = usable_processor_count();
};

// Returns when the stop flag is seen, the audio channel is closed and empty,
// or after a failure was sent. There is no final pass over unfinished audio.
void transcriber_thread(TranscriberContext context);

}  // namespace qb
