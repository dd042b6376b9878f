#include "platform/pulse_audio.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pulse_input.h"
#include "platform/pulse_output.h"
#include "platform/pulse_queries.h"

namespace qb {
namespace {

// Sources store their own format; the server converts any other one to float.
SampleFormat input_format(pa_sample_format_t format) {
  return format == PA_SAMPLE_S16NE ? SampleFormat::kI16 : SampleFormat::kF32;
}

AudioDeviceInfo device_info(const PulseDevice& device) {
  return {device.name, device.description};
}

class PulseAudioLayer : public AudioLayer {
 public:
  explicit PulseAudioLayer(PulseOptions options) : options_(std::move(options)) {}

  Result<std::vector<AudioDeviceInfo>> input_devices() override {
    std::lock_guard guard(mutex_);
    QB_TRY_ASSIGN(PulseConnection * connection, control());
    PulseLock lock(*connection);
    QB_TRY_ASSIGN(std::vector<PulseDevice> sources, query_sources(*connection));
    std::vector<AudioDeviceInfo> inputs;
    for (const PulseDevice& source : sources) {
      if (!source.is_monitor) inputs.push_back(device_info(source));
    }
    return inputs;
  }

  std::optional<AudioDeviceInfo> default_input_device() override {
    auto source = default_device(DeviceKind::kSource);
    // A monitor as the server's default is no microphone.
    if (!source || source->is_monitor) return std::nullopt;
    return device_info(*source);
  }

  Result<InputConfig> default_input_config(const AudioDeviceInfo& device) override {
    std::lock_guard guard(mutex_);
    QB_TRY_ASSIGN(PulseConnection * connection, control());
    PulseLock lock(*connection);
    QB_TRY_ASSIGN(std::vector<PulseDevice> sources, query_sources(*connection));
    for (const PulseDevice& source : sources) {
      if (source.name == device.id) {
        return InputConfig{source.spec.channels, source.spec.rate,
                           input_format(source.spec.format)};
      }
    }
    return fail("The input device is not there any more");
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const AudioDeviceInfo& device,
                                                          const InputConfig& config,
                                                          InputCallbacks callbacks) override {
    return open_pulse_input(options_, device, config, std::move(callbacks));
  }

  Result<std::unique_ptr<OutputStream>> open_default_output() override {
    return open_pulse_output(options_);
  }

  std::optional<std::string> default_output_name() override {
    auto sink = default_device(DeviceKind::kSink);
    if (!sink) return std::nullopt;
    return sink->description;
  }

 private:
  enum class DeviceKind { kSink, kSource };

  // The server's default sink or source; nullopt when there is none, it is
  // not in the list, or a query fails.
  std::optional<PulseDevice> default_device(DeviceKind kind) {
    std::lock_guard guard(mutex_);
    auto connection = control();
    if (!connection) return std::nullopt;
    PulseLock lock(**connection);
    auto defaults = query_defaults(**connection);
    if (!defaults) return std::nullopt;
    const std::string& name = kind == DeviceKind::kSink ? defaults->sink : defaults->source;
    if (name.empty()) return std::nullopt;
    auto devices =
        kind == DeviceKind::kSink ? query_sinks(**connection) : query_sources(**connection);
    if (!devices) return std::nullopt;
    for (PulseDevice& device : *devices) {
      if (device.name == name) return std::move(device);
    }
    return std::nullopt;
  }

  // The connection for queries, made again after the server went away; mutex_ held.
  Result<PulseConnection*> control() {
    if (control_) {
      PulseLock lock(*control_);
      if (control_->ready()) return control_.get();
    }
    control_.reset();
    QB_TRY_ASSIGN(control_, PulseConnection::open(options_, "quibbet-pa-ctl"));
    return control_.get();
  }

  PulseOptions options_;
  std::mutex mutex_;
  std::unique_ptr<PulseConnection> control_;
};

}  // namespace

std::shared_ptr<AudioLayer> make_pulse_audio_layer(PulseOptions options) {
  return std::make_shared<PulseAudioLayer>(std::move(options));
}

}  // namespace qb
