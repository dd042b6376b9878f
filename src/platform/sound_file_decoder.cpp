/*
 * Decodes a whole sound file into interleaved floats rounded to 16-bit steps. libsndfile's WAV
 * reader gets the file first and libmpg123 second, and both read the same BufferedFile through
 * callback adapters. decode opens the file and offers it to decode_wav, which answers nullopt when
 * the file is not a WAV it reads; the file is then rewound so the MPEG probe starts at byte 0.
 * Both decoders check channels and rate with check_stream, and refuse with kTooLong before the
 * sample count would pass max_samples.
 */
#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/buffered_file.h"
#include "base/file_io.h"
#include "platform/sound_file.h"

namespace qb {
namespace {

// Frames per WAV read (that buffer holds kChunk times the channel count), and 16-bit samples per
// MPEG read.
constexpr std::size_t kChunk = 8192;

DecodeOutcome refused(DecodeFailure failure, std::string text) {
  return {std::nullopt, failure, std::move(text)};
}

// The decoders deliver 16-bit samples; as floats they are divided by 32768.
float as_16_bit(float sample) {
  // Rounds to the nearest 16-bit step and clamps: 0.5 gives 16384 and back 0.5, while 1.0 gives
  // 32768, clamped to 32767, so 0.99997.
  float scaled = std::nearbyint(sample * 32768.0f);
  if (scaled > 32767.0f) scaled = 32767.0f;
  if (scaled < -32768.0f) scaled = -32768.0f;
  return scaled / 32768.0f;
}

// The file's own read error wins over the decoder's text, since it says why the bytes were
// missing.
std::string read_failure_text(const BufferedFile& file, std::string fallback) {
  return file.read_error() ? os_error_text(file.read_error()) : std::move(fallback);
}

// On success the outcome carries audio with no samples yet, and callers test outcome.audio to tell
// the two apart.
DecodeOutcome check_stream(std::uint32_t channels, std::uint32_t rate) {
  if (channels == 0) return refused(DecodeFailure::kUnreadable, "The sound has no channels");
  if (rate == 0) return refused(DecodeFailure::kUnreadable, "The sound has a sample rate of 0");
  return {DecodedAudio{channels, rate, {}}, DecodeFailure::kUnreadable, {}};
}

// --- WAV through libsndfile, reading through our buffer ---------------------

sf_count_t vio_length(void* user) {
  return static_cast<BufferedFile*>(user)->size();
}
sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
  return static_cast<BufferedFile*>(user)->seek(static_cast<off_t>(offset), whence);
}
sf_count_t vio_read(void* destination, sf_count_t count, void* user) {
  ssize_t got =
      static_cast<BufferedFile*>(user)->read(destination, static_cast<std::size_t>(count));
  // A failed read counts as end of data for libsndfile; the error stays in the file and is checked
  // once reading stops.
  return got < 0 ? 0 : got;
}
sf_count_t vio_write(const void*, sf_count_t, void*) {
  // The file is opened with SFM_READ, so no write is ever done here.
  return 0;
}
sf_count_t vio_tell(void* user) {
  return static_cast<BufferedFile*>(user)->tell();
}

bool is_wav_we_read(int format) {
  int container = format & SF_FORMAT_TYPEMASK;
  int encoding = format & SF_FORMAT_SUBMASK;
  if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX) return false;
  return encoding == SF_FORMAT_PCM_U8 || encoding == SF_FORMAT_PCM_16 ||
         encoding == SF_FORMAT_PCM_24 || encoding == SF_FORMAT_PCM_32 ||
         encoding == SF_FORMAT_FLOAT;
}

// nullopt when the WAV reader does not take the file.
std::optional<DecodeOutcome> decode_wav(BufferedFile& file, std::size_t max_samples) {
  SF_VIRTUAL_IO io{vio_length, vio_seek, vio_read, vio_write, vio_tell};
  SF_INFO info{};
  SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &file);
  if (!sound) return std::nullopt;
  struct Closer {
    SNDFILE* sound;
    ~Closer() { sf_close(sound); }
  } closer{sound};
  // Closer already owns the handle, so this early return closes it too.
  if (!is_wav_we_read(info.format)) return std::nullopt;
  DecodeOutcome outcome = check_stream(static_cast<std::uint32_t>(std::max(info.channels, 0)),
                                       static_cast<std::uint32_t>(std::max(info.samplerate, 0)));
  if (!outcome.audio) return outcome;
  // When the header gives a frame count, an over-long file is refused before any decoding; the
  // 64-bit product keeps, say, 3,000,000 frames times 2 channels from overflowing.
  if (info.frames > 0 &&
      static_cast<std::uint64_t>(info.frames) * outcome.audio->channels > max_samples) {
    return refused(DecodeFailure::kTooLong, {});
  }
  std::vector<float>& samples = outcome.audio->samples;
  std::vector<float> chunk(kChunk * outcome.audio->channels);
  while (true) {
    sf_count_t got = sf_read_float(sound, chunk.data(), static_cast<sf_count_t>(chunk.size()));
    if (got <= 0) break;
    // Checked again per chunk, because the header count may be absent or wrong.
    if (samples.size() + static_cast<std::size_t>(got) > max_samples) {
      return refused(DecodeFailure::kTooLong, {});
    }
    for (sf_count_t i = 0; i < got; ++i)
      samples.push_back(as_16_bit(chunk[static_cast<std::size_t>(i)]));
  }
  // A read error after some samples were decoded keeps what was read; only an empty result turns
  // into a failure.
  if (samples.empty() && file.read_error()) {
    return refused(DecodeFailure::kUnreadable, os_error_text(file.read_error()));
  }
  return outcome;
}

// --- MPEG audio through libmpg123 -------------------------------------------

ssize_t mpg_read(void* user, void* destination, std::size_t count) {
  return static_cast<BufferedFile*>(user)->read(destination, count);
}
off_t mpg_seek(void* user, off_t offset, int whence) {
  return static_cast<BufferedFile*>(user)->seek(offset, whence);
}

DecodeOutcome decode_mpeg(BufferedFile& file, std::size_t max_samples) {
  static std::once_flag initialised;
  // mpg123_init runs once per process, even when several threads decode at the same time.
  std::call_once(initialised, [] { mpg123_init(); });
  int error = MPG123_OK;
  mpg123_handle* decoder = mpg123_new(nullptr, &error);
  if (!decoder) return refused(DecodeFailure::kUnreadable, mpg123_plain_strerror(error));
  struct Closer {
    mpg123_handle* decoder;
    ~Closer() {
      mpg123_close(decoder);
      mpg123_delete(decoder);
    }
  } closer{decoder};
  // Without QUIET the probe prints notes about every bad header to stderr.
  mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Every format is cleared, then signed 16-bit mono or stereo is allowed at each supported rate,
  // so mpg123_read always fills the int16 chunk.
  mpg123_format_none(decoder);
  const long* rates = nullptr;
  std::size_t rate_count = 0;
  mpg123_rates(&rates, &rate_count);
  for (std::size_t i = 0; i < rate_count; ++i) {
    mpg123_format(decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  }
  // The BufferedFile itself is the handle that mpg_read and mpg_seek get; it needs no cleanup
  // callback.
  if (mpg123_replace_reader_handle(decoder, mpg_read, mpg_seek, nullptr) != MPG123_OK ||
      mpg123_open_handle(decoder, &file) != MPG123_OK) {
    return refused(DecodeFailure::kUnreadable, mpg123_strerror(decoder));
  }
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  if (mpg123_getformat(decoder, &rate, &channels, &encoding) != MPG123_OK) {
    return refused(DecodeFailure::kUnreadable, read_failure_text(file, "Unrecognized format"));
  }
  DecodeOutcome outcome = check_stream(static_cast<std::uint32_t>(std::max(channels, 0)),
                                       static_cast<std::uint32_t>(std::max(rate, 0L)));
  if (!outcome.audio) return outcome;
  std::vector<float>& samples = outcome.audio->samples;
  std::vector<std::int16_t> chunk(kChunk);
  while (true) {
    std::size_t bytes = 0;
    // MPG123_DONE, like any status other than OK or NEW_FORMAT, ends the loop only after the bytes
    // of that call are kept.
    int status = mpg123_read(decoder, chunk.data(), chunk.size() * sizeof(std::int16_t), &bytes);
    std::size_t count = bytes / sizeof(std::int16_t);
    // The limit is tested before appending, so the result never holds more than max_samples.
    if (samples.size() + count > max_samples) return refused(DecodeFailure::kTooLong, {});
    for (std::size_t i = 0; i < count; ++i)
      samples.push_back(static_cast<float>(chunk[i]) / 32768.0f);
    // A damaged frame later in the file ends the sound where it is.
    if (status != MPG123_OK && status != MPG123_NEW_FORMAT) break;
  }
  return outcome;
}

class LibraryDecoder : public SoundFileDecoder {
 public:
  DecodeOutcome decode(const std::string& path, std::size_t max_samples) const override {
    BufferedFile file(path);
    if (!file.is_open()) {
      // A folder, a pipe or a device is there but is no sound.
      return refused(file.open_failed() ? DecodeFailure::kCannotOpen : DecodeFailure::kUnreadable,
                     file.open_error_text());
    }
    // Any outcome from the WAV reader, a refusal included, is final; only nullopt passes the file
    // on.
    if (auto wav = decode_wav(file, max_samples)) return std::move(*wav);
    // A read error while probing as WAV is reported rather than blamed on the format.
    if (file.read_error())
      return refused(DecodeFailure::kUnreadable, os_error_text(file.read_error()));
    // The WAV probe moved the position, and the MPEG reader must start from the first byte.
    if (file.seek(0, SEEK_SET) != 0) {
      return refused(DecodeFailure::kUnreadable, read_failure_text(file, "Unrecognized format"));
    }
    return decode_mpeg(file, max_samples);
  }
};

}  // namespace

// The decoder keeps no state, so one instance can be shared by every caller.
std::shared_ptr<const SoundFileDecoder> make_sound_file_decoder() {
  return std::make_shared<LibraryDecoder>();
}

}  // namespace qb
