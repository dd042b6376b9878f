// What the event pump hears: the transcription worker's messages, and the
// capture's news of a lost and regained input.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "audio/capture_news.h"
#include "matcher/matcher.h"

namespace qb {

// The current utterance's text so far; it may still change.
struct InterimText {
  std::string text;
};
// The final text of an utterance that has ended.
struct CommittedText {
  std::string text;
};
// A caught phrase heard `new_occurrences` more times in this utterance.
struct SlipHeard {
  Match match;
  std::uint64_t new_occurrences = 0;
};
// A text for the user; the worker ends after sending it.
struct WorkerFailure {
  std::string text;
};

using WorkerEvent = std::variant<InterimText, CommittedText, SlipHeard, WorkerFailure, CaptureNews>;

}  // namespace qb
