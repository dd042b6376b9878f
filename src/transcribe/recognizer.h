// The recogniser seam: the transcription worker runs its passes through a
// Recognizer made from a shared SpeechModel. The program always uses
// whisper.cpp (whisper_model.h); tests and the development host can script the
// texts instead (scripted_model.h).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_block.h"
#include "base/error.h"

namespace qb {

inline constexpr const char* kModelInitError = "Could not initialize the speech model";
inline constexpr const char* kPassFailedError = "The speech model failed on a chunk of audio";

// What varies from pass to pass; every other recognition parameter is fixed.
struct PassParams {
  int thread_count = 1;
  // Encoder positions (50 per second of audio); 0 = the model's full 30 s window.
  int audio_ctx = 0;
};

// One recognition state. Not shared between threads.
class Recognizer {
 public:
  virtual ~Recognizer() = default;

  // One pass over `samples` (kSpeechSampleRate, mono). Returns the text of every result
  // segment that has one, in order, as raw bytes (not necessarily valid UTF-8).
  // Error outermost: kPassFailedError.
  virtual Result<std::vector<std::string>> recognize(std::span<const float> samples,
                                                     const PassParams& params) = 0;
};

// A loaded model, shared by reference count; it lives as long as its last
// holder, recognisers included.
class SpeechModel {
 public:
  virtual ~SpeechModel() = default;

  // A fresh recognition state for one worker. Error outermost: kModelInitError.
  virtual Result<std::unique_ptr<Recognizer>> make_recognizer() const = 0;
};

}  // namespace qb
