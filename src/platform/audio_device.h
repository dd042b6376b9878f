// The audio device layer as the rest of the program sees it: input devices and
// input streams for the capture, the default output with mixing sinks for the
// sound thread. The real layer is PulseAudio (platform/pulse_audio.h); tests
// use an in-memory one. Every method may be called from any thread.
//
// Input side, for a capture:
//   1. input_devices() lists the microphones in the layer's order (monitor
//      sources are not inputs); default_input_device() is the system default.
//      A device's `name` is the readable name shown to the user; nullopt
//      when it cannot be read. `id` is the layer's own key; pass the device
//      back unchanged.
//   2. default_input_config(device) gives channels, rate and sample format.
//   3. build_input_stream(device, config, callbacks) opens the stream in that
//      exact format, not yet delivering. `callbacks.data` must hold the
//      alternative that matches config.format (F32, I16 or U16).
//   4. start() starts delivery. The data callback then runs on the layer's
//      own capture thread, once per block of interleaved samples (whole
//      frames from PulseAudio, a few ms up to about 20 ms; other layers may
//      end a block inside a frame), never concurrently with itself. The
//      error and moved callbacks run on the same thread; after the error
//      callback no block comes.
//   5. Destroying the stream stops it; once the destructor returns no
//      callback runs any more and the callbacks (and what they own) are
//      destroyed.
//
// Output side, for the sound thread: open_default_output() opens the default
// output device (else the first other one that opens); each sink plays one
// buffer, all sinks of one stream are mixed; releasing the stream stops
// everything still playing on it.
//
// No call waits long for a server that does not answer: each gives up with
// kNoAnswerText innermost within a few seconds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace qb {

// The innermost message of an error when the sound server did not answer in
// time (a stopped or hung server); the layer bounds every wait it makes.
inline constexpr std::string_view kNoAnswerText = "the sound server did not answer in time";

// True when `error` comes from a server that did not answer in time.
bool is_no_answer(const Error& error);

struct AudioDeviceInfo {
  std::string id;
  std::optional<std::string> name;
};

enum class SampleFormat : std::uint8_t { kI8, kI16, kI32, kI64, kU8, kU16, kU32, kU64, kF32, kF64 };

// "I8", "I16", ..., "F32", "F64".
std::string_view sample_format_name(SampleFormat format);

struct InputConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::kF32;
};

using InputDataF32 = std::function<void(std::span<const float>)>;
using InputDataI16 = std::function<void(std::span<const std::int16_t>)>;
using InputDataU16 = std::function<void(std::span<const std::uint16_t>)>;

struct InputCallbacks {
  std::variant<InputDataF32, InputDataI16, InputDataU16> data;
  // The stream is lost: it failed, the server went away, or the server moved
  // it to a monitor (which records speakers, not a microphone). No block
  // follows; called at most once.
  std::function<void(std::string_view description)> error;
  // The server moved the stream to another microphone; its readable name,
  // nullopt when that cannot be read. May be empty.
  std::function<void(std::optional<std::string> name)> moved = nullptr;
};

class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Result<> start() = 0;
};

// Samples a sink reads where they lie: every play of one sound shares the
// copy its owner holds, so many plays at once cost no more memory than one.
using SharedSamples = std::shared_ptr<const std::vector<float>>;

// One buffer for a sink: interleaved samples in [-1, 1], never null.
struct SoundBuffer {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 44100;
  SharedSamples samples;
};

class Sink {
 public:
  // Destroying a sink that was not detached stops it.
  virtual ~Sink() = default;
  // Linear gain applied to what the sink plays.
  virtual void set_volume(float volume) = 0;
  // Queues a buffer; the layer converts rate and channel count to the device's.
  virtual void append(SoundBuffer buffer) = 0;
  // From now on the sink plays what it holds to the end on its own; the
  // object can then be destroyed without stopping the sound.
  virtual void detach() = 0;
};

class OutputStream {
 public:
  // Stops every sound still playing on this stream.
  virtual ~OutputStream() = default;
  virtual Result<std::unique_ptr<Sink>> create_sink() = 0;
};

class AudioLayer {
 public:
  virtual ~AudioLayer() = default;

  virtual Result<std::vector<AudioDeviceInfo>> input_devices() = 0;
  // nullopt when there is no default input device or it cannot be found.
  virtual std::optional<AudioDeviceInfo> default_input_device() = 0;
  virtual Result<InputConfig> default_input_config(const AudioDeviceInfo& device) = 0;
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const AudioDeviceInfo& device,
                                                                  const InputConfig& config,
                                                                  InputCallbacks callbacks) = 0;

  virtual Result<std::unique_ptr<OutputStream>> open_default_output() = 0;
  // The readable name of the current default output device; nullopt when
  // there is none, its name cannot be read, or the query fails.
  virtual std::optional<std::string> default_output_name() = 0;
};

}  // namespace qb
