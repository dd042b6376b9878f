#include "audio/capture.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <span>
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

InputCallbacks callbacks_for(SampleFormat format, std::shared_ptr<InputConverter> converter,
                             Sender<CaptureSignal> signals, std::uint64_t stream) {
  InputCallbacks callbacks;
  callbacks.error = [signals, stream](std::string_view description) {
    on_input_error(description);
    signals.send(StreamLost{stream, std::chrono::steady_clock::now(), std::string(description)});
  };
  callbacks.moved = [signals, stream](std::optional<std::string> name) {
    signals.send(StreamMoved{stream, std::move(name)});
  };
  switch (format) {
    case SampleFormat::kF32:
      callbacks.data = InputDataF32(
          [converter](std::span<const float> block) { converter->on_input_f32(block); });
      break;
    case SampleFormat::kI16:
      callbacks.data = InputDataI16(
          [converter](std::span<const std::int16_t> block) { converter->on_input_i16(block); });
      break;
    default:
      callbacks.data = InputDataU16(
          [converter](std::span<const std::uint16_t> block) { converter->on_input_u16(block); });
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
  auto stream = request.layer->build_input_stream(
      device, *config,
      callbacks_for(config->format, std::move(converter), request.signals, stream_number));
  if (!stream) {
    return step_failed(std::move(stream).error(), "Could not open the microphone");
  }
  auto started = (*stream)->start();
  if (!started) {
    return step_failed(std::move(started).error(), "Could not start the microphone");
  }
  return OpenedInput{device.name.value_or(kUnknownInputName), std::move(*stream)};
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

class CaptureRun {
 public:
  CaptureRun(CaptureRequest request, std::shared_ptr<CaptureStatus> status,
             std::unique_ptr<InputStream> stream)
      : r_(std::move(request)), status_(std::move(status)), stream_(std::move(stream)) {}

  void run() {
    while (auto signal = r_.inbox.recv()) {
      if (std::holds_alternative<CaptureStopRequest>(*signal)) break;
      if (auto* moved = std::get_if<StreamMoved>(&*signal)) {
        if (moved->stream == stream_number_) {
          set_device_name(*status_, moved->name.value_or(kUnknownInputName));
        }
      } else if (auto* lost = std::get_if<StreamLost>(&*signal)) {
        if (lost->stream != stream_number_ || !stream_) continue;
        if (!recover(*lost)) break;
      }
    }
    // The stream goes first: its callbacks own the converter and an audio sender.
    stream_.reset();
  }

 private:
  void tell(CaptureNews news) const {
    if (r_.watch.on_news) r_.watch.on_news(std::move(news));
  }

  // Opens an input again once a second; false when a stop came meanwhile.
  bool recover(const StreamLost& lost) {
    stream_.reset();
    // No block comes any more: the meter shows the silence it hears.
    status_->level.store(0);
    tell(CaptureLost{lost.at, lost.cause});
    std::optional<Instant> give_up_at;
    if (r_.watch.give_up_after) give_up_at = lost.at + *r_.watch.give_up_after;
    Instant next_try = std::chrono::steady_clock::now() + kReopenInterval;
    while (true) {
      if (!sleep_until(next_try)) return false;
      next_try += kReopenInterval;
      auto opened = open_input(r_, ++stream_number_, level_cell_of(status_));
      if (opened) {
        set_device_name(*status_, opened->name);
        stream_ = std::move(opened->stream);
        on_input_back(opened->name);
        tell(CaptureBack{std::chrono::steady_clock::now()});
        return true;
      }
      if (give_up_at && std::chrono::steady_clock::now() >= *give_up_at) {
        tell(CaptureGaveUp{lost.at, lost.cause});
        // Nothing more to do but wait for the stop.
        return wait_for_stop();
      }
    }
  }

  // Waits until `when`; false when a stop came first. News of streams that are
  // gone is dropped on the way.
  bool sleep_until(Instant when) {
    while (true) {
      auto left = when - std::chrono::steady_clock::now();
      if (left <= Instant::duration::zero()) return true;
      RecvStatus how{};
      auto signal = r_.inbox.recv_for(left, &how);
      if (how == RecvStatus::kClosed) return false;
      if (signal && std::holds_alternative<CaptureStopRequest>(*signal)) return false;
    }
  }

  bool wait_for_stop() {
    while (auto signal = r_.inbox.recv()) {
      if (std::holds_alternative<CaptureStopRequest>(*signal)) return false;
    }
    return false;
  }

  CaptureRequest r_;
  std::shared_ptr<CaptureStatus> status_;
  std::unique_ptr<InputStream> stream_;
  std::uint64_t stream_number_ = 1;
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
  CaptureRun(std::move(request), std::move(status), std::move(opened->stream)).run();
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
