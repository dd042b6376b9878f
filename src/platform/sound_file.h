// Reading a sound file whole: WAV (integer PCM or 32-bit float) and MPEG audio
// layers 1 to 3, chosen by the content, never by the file's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qb {

struct DecodedAudio {
  std::uint32_t channels = 0;
  std::uint32_t sample_rate = 0;
  // Interleaved, each a 16-bit sample divided by 32768.
  std::vector<float> samples;
};

enum class DecodeFailure {
  kCannotOpen,  // the file could not be opened
  kUnreadable,  // no reader takes it, or reading failed; `text` says why
  kTooLong,     // more than the caller's limit of samples
};

struct DecodeOutcome {
  std::optional<DecodedAudio> audio;
  DecodeFailure failure = DecodeFailure::kUnreadable;
  std::string text;
};

class SoundFileDecoder {
 public:
  virtual ~SoundFileDecoder() = default;
  // Decodes the whole file; refuses more than `max_samples` interleaved samples.
  virtual DecodeOutcome decode(const std::string& path, std::size_t max_samples) const = 0;
};

// libsndfile for WAV, libmpg123 for MPEG audio.
std::shared_ptr<const SoundFileDecoder> make_sound_file_decoder();

}  // namespace qb
