#include "audio/capture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "audio/input_converter.h"
#include "base/json_write.h"
#include "base/stderr_line.h"
#include "base/thread_name.h"

namespace qb {
namespace {

struct CaptureStarted {
  std::string device_name;
  std::shared_ptr<CaptureStatus> status;
};
using StartAnswer = std::variant<CaptureStarted, Error>;

struct CaptureRequest {
  std::shared_ptr<AudioLayer> layer;
  std::optional<std::string> wanted;
  Sender<AudioBlock> audio;
  Sender<StartAnswer> reply;
  std::shared_ptr<std::atomic<std::uint32_t>> gain_cell;
  CaptureWatch watch;
  Sender<CaptureSignal> signals;  // handed to every stream's callbacks
  Receiver<CaptureSignal> inbox;
};

Result<AudioDeviceInfo> choose_device(AudioLayer& layer, const std::optional<std::string>& wanted) {
  // One listing first, also for the default: a server that does not answer
  // must not cost a second wait.
  auto devices = layer.input_devices();
  if (!devices && is_no_answer(devices.error())) {
    return fail(std::move(devices).error().context(kServerSilentText));
  }
  if (wanted && devices) {
    for (const AudioDeviceInfo& device : *devices) {
      if (device.name && *device.name == *wanted) return device;
    }
  }
  if (auto device = layer.default_input_device()) return std::move(*device);
  return fail("No microphone found. Check your system's sound settings.");
}

// When a stream's blocks came, for the capture thread, which no block wakes:
// the first and the latest, in steady-clock ticks (0: none yet).
class BlockTimes {
 public:
  void stamp() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (first_.load(std::memory_order_relaxed) == 0) first_.store(now, std::memory_order_relaxed);
    last_.store(now, std::memory_order_relaxed);
  }
  std::optional<Instant> first() const { return read(first_); }
  std::optional<Instant> last() const { return read(last_); }

 private:
  static std::optional<Instant> read(const std::atomic<Instant::rep>& cell) {
    const Instant::rep ticks = cell.load(std::memory_order_relaxed);
    if (ticks == 0) return std::nullopt;
    return Instant(Instant::duration(ticks));
  }
  std::atomic<Instant::rep> first_{0};
  std::atomic<Instant::rep> last_{0};
};

InputCallbacks callbacks_for(SampleFormat format, std::shared_ptr<InputConverter> converter,
                             std::shared_ptr<BlockTimes> times, Sender<CaptureSignal> signals,
                             std::uint64_t stream) {
  InputCallbacks callbacks;
  callbacks.error = [signals, stream](std::string_view description) {
    on_input_error(description);
    signals.send(StreamLost{stream, std::string(description)});
  };
  callbacks.moved = [signals, stream](std::optional<std::string> name) {
    signals.send(StreamMoved{stream, std::move(name)});
  };
  switch (format) {
    case SampleFormat::kF32:
      callbacks.data = InputDataF32([converter, times](std::span<const float> block) {
        times->stamp();
        converter->on_input_f32(block);
      });
      break;
    case SampleFormat::kI16:
      callbacks.data = InputDataI16([converter, times](std::span<const std::int16_t> block) {
        times->stamp();
        converter->on_input_i16(block);
      });
      break;
    default:
      callbacks.data = InputDataU16([converter, times](std::span<const std::uint16_t> block) {
        times->stamp();
        converter->on_input_u16(block);
      });
      break;
  }
  return callbacks;
}

// A step of opening the input failed: said as `what_failed`, or, where the
// sound server did not answer, as that.
Failure step_failed(Error error, const char* what_failed) {
  const char* text = is_no_answer(error) ? kServerSilentText : what_failed;
  return fail(std::move(error).context(text));
}

struct OpenedInput {
  std::string name;
  std::unique_ptr<InputStream> stream;
  std::shared_ptr<BlockTimes> times;
  // When it started delivering: its quiet is counted from here until a block comes.
  Instant started;
};

// Chooses the device, opens and starts its stream (number `stream_number`
// among the capture's streams); each block's peak goes to `level`.
Result<OpenedInput> open_input(CaptureRequest& request, std::uint64_t stream_number,
                               std::shared_ptr<std::atomic<std::uint32_t>> level) {
  QB_TRY_ASSIGN(AudioDeviceInfo device, choose_device(*request.layer, request.wanted));
  auto config = request.layer->default_input_config(device);
  if (!config) {
    return step_failed(std::move(config).error(), "Microphone reported no usable input format");
  }
  if (config->format != SampleFormat::kF32 && config->format != SampleFormat::kI16 &&
      config->format != SampleFormat::kU16) {
    return fail(std::string("Unsupported microphone sample format: ") +
                std::string(sample_format_name(config->format)));
  }
  if (config->sample_rate == 0) {
    return fail(Error("the device reported a sample rate of 0")
                    .context("Microphone reported no usable input format"));
  }
  // Each stream gets its own converter (the rate may differ) and a copy of
  // the one audio sender, so the worker's channel outlives a lost stream.
  auto converter = std::make_shared<InputConverter>(request.audio, request.gain_cell,
                                                    std::move(level), config->sample_rate,
                                                    std::max<std::uint16_t>(config->channels, 1));
  auto times = std::make_shared<BlockTimes>();
  auto stream = request.layer->build_input_stream(
      device, *config,
      callbacks_for(config->format, std::move(converter), times, request.signals, stream_number));
  if (!stream) {
    return step_failed(std::move(stream).error(), "Could not open the microphone");
  }
  auto started = (*stream)->start();
  if (!started) {
    return step_failed(std::move(started).error(), "Could not start the microphone");
  }
  return OpenedInput{device.name.value_or(kUnknownInputName), std::move(*stream), std::move(times),
                     std::chrono::steady_clock::now()};
}

// The level cell the converters write is the status's own.
std::shared_ptr<std::atomic<std::uint32_t>> level_cell_of(
    const std::shared_ptr<CaptureStatus>& status) {
  return {status, &status->level};
}

void set_device_name(CaptureStatus& status, std::string name) {
  std::lock_guard lock(status.mutex);
  status.device_name = std::move(name);
}

// What a loss says when the input went quiet without an error.
const std::string& quiet_input_text() {
  static const std::string text =
      "no sound came from the input for " + std::to_string(kNoAudioLimit.count()) + " seconds";
  return text;
}

// How often the thread looks for the first block of an input opened again.
constexpr std::chrono::milliseconds kFirstBlockCheck{50};

// The capture thread's watch over its input. A stream that fails, moves to a
// monitor or brings no block for kNoAudioLimit is lost from its last block
// (from its start when none came); an input opened again counts as back only
// with its first block, since a suspended source or a stopped server opens
// and then stays quiet.
class CaptureRun {
 public:
  CaptureRun(CaptureRequest request, std::shared_ptr<CaptureStatus> status, OpenedInput input)
      : r_(std::move(request)), status_(std::move(status)), input_(std::move(input)) {}

  void run() {
    while (true) {
      Instant now = std::chrono::steady_clock::now();
      RecvStatus how{};
      auto signal =
          r_.inbox.recv_for(std::max(next_look(now) - now, Instant::duration::zero()), &how);
      if (how == RecvStatus::kClosed) break;
      if (signal && std::holds_alternative<CaptureStopRequest>(*signal)) break;
      if (signal) take(*signal);
      if (!look()) {
        wait_for_stop();
        break;
      }
    }
    // The stream goes first: its callbacks own the converter and an audio sender.
    drop_stream();
  }

 private:
  struct Loss {
    Instant at;
    std::string cause;
    std::optional<Instant> give_up_at;
  };

  void tell(CaptureNews news) const {
    if (r_.watch.on_news) r_.watch.on_news(std::move(news));
  }

  void take(const CaptureSignal& signal) {
    if (const auto* moved = std::get_if<StreamMoved>(&signal)) {
      if (moved->stream == stream_number_ && input_.stream) {
        input_.name = moved->name.value_or(kUnknownInputName);
        // An input opened again is named once it is heard.
        if (!loss_) set_device_name(*status_, input_.name);
      }
    } else if (const auto* lost = std::get_if<StreamLost>(&signal)) {
      if (lost->stream == stream_number_ && input_.stream) stream_lost(lost->cause);
    }
  }

  // The current stream is gone: the first loss is told; a stream opened again
  // that fails before it is heard changes nothing but the next try.
  void stream_lost(const std::string& cause) {
    Instant at = input_.times->last().value_or(input_.started);
    drop_stream();
    if (loss_) return;
    // No block comes any more: the meter shows the silence it hears.
    status_->level.store(0);
    std::optional<Instant> give_up_at;
    if (r_.watch.give_up_after) give_up_at = at + *r_.watch.give_up_after;
    loss_ = Loss{at, cause, give_up_at};
    next_try_ = std::chrono::steady_clock::now() + kReopenInterval;
    tell(CaptureLost{at, cause});
  }

  // When the thread must look again, without a signal.
  Instant next_look(Instant now) const {
    if (!loss_) {
      if (!input_.stream) return now + kNoAudioLimit;
      return input_.times->last().value_or(input_.started) + kNoAudioLimit;
    }
    if (input_.stream) return now + kFirstBlockCheck;
    Instant when = next_try_;
    if (loss_->give_up_at) when = std::min(when, *loss_->give_up_at);
    return when;
  }

  // Follows the input; false once the capture has given up.
  bool look() {
    Instant now = std::chrono::steady_clock::now();
    if (!loss_) {
      if (input_.stream && now - input_.times->last().value_or(input_.started) >= kNoAudioLimit) {
        on_input_error(quiet_input_text());
        stream_lost(quiet_input_text());
      }
      return true;
    }
    if (input_.stream) {
      if (auto first = input_.times->first()) {
        set_device_name(*status_, input_.name);
        on_input_back(input_.name);
        tell(CaptureBack{*first});
        loss_.reset();
        return true;
      }
      // Opened, but as quiet as the one lost: another try opens afresh.
      if (now - input_.started >= kNoAudioLimit) drop_stream();
    }
    if (loss_->give_up_at && now >= *loss_->give_up_at) {
      drop_stream();
      tell(CaptureGaveUp{loss_->at, loss_->cause});
      return false;
    }
    if (!input_.stream && now >= next_try_) {
      next_try_ += kReopenInterval;
      if (auto opened = open_input(r_, ++stream_number_, level_cell_of(status_))) {
        input_ = std::move(*opened);
      } else if (loss_->give_up_at && std::chrono::steady_clock::now() >= *loss_->give_up_at) {
        tell(CaptureGaveUp{loss_->at, loss_->cause});
        return false;
      }
    }
    return true;
  }

  void drop_stream() {
    input_.stream.reset();
    input_.times.reset();
  }

  void wait_for_stop() {
    while (auto signal = r_.inbox.recv()) {
      if (std::holds_alternative<CaptureStopRequest>(*signal)) return;
    }
  }

  CaptureRequest r_;
  std::shared_ptr<CaptureStatus> status_;
  OpenedInput input_;
  std::uint64_t stream_number_ = 1;
  std::optional<Loss> loss_;
  Instant next_try_;
};

void capture_thread(CaptureRequest request) {
  set_current_thread_name("quibbet-mic");
  auto status = std::make_shared<CaptureStatus>();
  auto opened = open_input(request, 1, level_cell_of(status));
  if (!opened) {
    request.reply.send(std::move(opened).error());
    return;
  }
  set_device_name(*status, opened->name);
  if (!request.reply.send(CaptureStarted{opened->name, status})) return;
  request.reply.reset();
  CaptureRun(std::move(request), std::move(status), std::move(*opened)).run();
}

}  // namespace

Capture::Capture(std::shared_ptr<CaptureStatus> status, Sender<CaptureSignal> signals,
                 std::thread thread)
    : status_(std::move(status)), signals_(std::move(signals)), thread_(std::move(thread)) {}

Capture& Capture::operator=(Capture&& other) noexcept {
  if (this != &other) {
    stop();
    status_ = std::move(other.status_);
    signals_ = std::move(other.signals_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

std::string Capture::device_name() const {
  if (!status_) return {};
  std::lock_guard lock(status_->mutex);
  return status_->device_name;
}

void Capture::stop() {
  signals_.send(CaptureStopRequest{});
  signals_.reset();
  if (thread_.joinable()) thread_.join();
}

Result<Capture> start_capture(std::shared_ptr<AudioLayer> layer, std::optional<std::string> wanted,
                              Sender<AudioBlock> audio,
                              std::shared_ptr<std::atomic<std::uint32_t>> gain_cell,
                              CaptureWatch watch) {
  auto [signals, inbox] = make_channel<CaptureSignal>();
  auto [reply, answer] = make_channel<StartAnswer>();
  std::thread thread;
  try {
    thread = std::thread(
        capture_thread,
        CaptureRequest{std::move(layer), std::move(wanted), std::move(audio), std::move(reply),
                       std::move(gain_cell), std::move(watch), signals, std::move(inbox)});
  } catch (const std::system_error& e) {
    return fail(Error(e.what()).context("Could not start the microphone thread"));
  }
  auto message = answer.recv();
  if (!message) {
    thread.join();
    return fail("The microphone thread stopped before it started");
  }
  if (auto* error = std::get_if<Error>(&*message)) {
    // The thread ends right after its answer.
    thread.join();
    return fail(std::move(*error));
  }
  return Capture(std::move(std::get<CaptureStarted>(*message).status), std::move(signals),
                 std::move(thread));
}

std::vector<InputDevice> list_input_devices(AudioLayer& layer) {
  auto devices = layer.input_devices();
  if (!devices) return {};
  std::string default_name;
  if (auto device = layer.default_input_device(); device && device->name) {
    default_name = *device->name;
  }
  std::vector<InputDevice> rows;
  for (const AudioDeviceInfo& device : *devices) {
    if (!device.name) continue;
    rows.push_back({*device.name, *device.name == default_name});
  }
  return rows;
}

std::string input_devices_json(const std::vector<InputDevice>& devices) {
  json::Writer w;
  w.begin_array();
  for (const InputDevice& device : devices) {
    w.begin_object().key("name").string(device.name).key("isDefault").boolean(device.is_default);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

void on_input_error(std::string_view description) {
  write_stderr_line("[audio] input stream error: " + std::string(description));
}

void on_input_back(std::string_view device_name) {
  write_stderr_line("[audio] input stream back: capturing " + std::string(device_name));
}

}  // namespace qb
