#include "audio/capture.h"

#include <algorithm>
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
  std::shared_ptr<std::atomic<std::uint32_t>> level;
};
using StartAnswer = std::variant<CaptureStarted, Error>;

struct CaptureRequest {
  std::shared_ptr<AudioLayer> layer;
  std::optional<std::string> wanted;
  Sender<AudioBlock> audio;
  Sender<StartAnswer> reply;
  std::shared_ptr<std::atomic<std::uint32_t>> gain_cell;
  Receiver<std::monostate> stop;
};

std::optional<AudioDeviceInfo> choose_device(AudioLayer& layer,
                                             const std::optional<std::string>& wanted) {
  if (wanted) {
    if (auto devices = layer.input_devices()) {
      for (const AudioDeviceInfo& device : *devices) {
        if (device.name && *device.name == *wanted) return device;
      }
    }
  }
  return layer.default_input_device();
}

InputCallbacks callbacks_for(SampleFormat format, std::shared_ptr<InputConverter> converter) {
  InputCallbacks callbacks;
  callbacks.error = on_input_error;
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

// Opens and starts the stream; the level cell is the new capture's.
Result<std::unique_ptr<InputStream>> open_stream(
    CaptureRequest& request, const AudioDeviceInfo& device,
    std::shared_ptr<std::atomic<std::uint32_t>> level) {
  auto config = request.layer->default_input_config(device);
  if (!config) {
    return fail(std::move(config).error().context("Microphone reported no usable input format"));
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
  auto converter = std::make_shared<InputConverter>(std::move(request.audio), request.gain_cell,
                                                    std::move(level), config->sample_rate,
                                                    std::max<std::uint16_t>(config->channels, 1));
  auto stream = request.layer->build_input_stream(
      device, *config, callbacks_for(config->format, std::move(converter)));
  if (!stream) return fail(std::move(stream).error().context("Could not open the microphone"));
  auto started = (*stream)->start();
  if (!started) return fail(std::move(started).error().context("Could not start the microphone"));
  return std::move(*stream);
}

void capture_thread(CaptureRequest request) {
  set_current_thread_name("quibbet-mic");
  auto device = choose_device(*request.layer, request.wanted);
  if (!device) {
    request.reply.send(Error("No microphone found. Check your system's sound settings."));
    return;
  }
  std::string name = device->name.value_or(kUnknownInputName);
  auto level = std::make_shared<std::atomic<std::uint32_t>>(0);
  auto stream = open_stream(request, *device, level);
  if (!stream) {
    request.reply.send(std::move(stream).error());
    return;
  }
  if (!request.reply.send(CaptureStarted{std::move(name), std::move(level)})) return;
  request.reply.reset();
  // Nothing is ever sent: this returns when the Capture drops its end.
  request.stop.recv();
  // The stream goes first: its callbacks own the converter and the audio sender.
  stream->reset();
}

}  // namespace

Capture::Capture(std::string device_name, CaptureStop stop,
                 std::shared_ptr<std::atomic<std::uint32_t>> level, std::thread thread)
    : device_name_(std::move(device_name)),
      stop_(std::move(stop)),
      level_(std::move(level)),
      thread_(std::move(thread)) {}

Capture& Capture::operator=(Capture&& other) noexcept {
  if (this != &other) {
    stop();
    device_name_ = std::move(other.device_name_);
    stop_ = std::move(other.stop_);
    level_ = std::move(other.level_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void Capture::stop() {
  stop_.reset();
  if (thread_.joinable()) thread_.join();
}

Result<Capture> start_capture(std::shared_ptr<AudioLayer> layer, std::optional<std::string> wanted,
                              Sender<AudioBlock> audio,
                              std::shared_ptr<std::atomic<std::uint32_t>> gain_cell) {
  auto [stop, stop_wait] = make_channel<std::monostate>();
  auto [reply, answer] = make_channel<StartAnswer>();
  std::thread thread;
  try {
    thread =
        std::thread(capture_thread,
                    CaptureRequest{std::move(layer), std::move(wanted), std::move(audio),
                                   std::move(reply), std::move(gain_cell), std::move(stop_wait)});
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
  auto& started = std::get<CaptureStarted>(*message);
  return Capture(std::move(started.device_name), std::move(stop), std::move(started.level),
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

}  // namespace qb
