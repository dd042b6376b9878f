#include "platform/pulse_audio.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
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

// A connection for queries, made again after the server went away or did
// not answer. The input side (the capture, the commands) and the output side
// (the sound thread) each have their own, so neither queues behind the other.
class ControlConnection {
 public:
  ControlConnection(const PulseOptions& options, const char* thread_name)
      : options_(options), thread_name_(thread_name) {}

  // Runs `query(connection, deadline)` with the loop locked; the whole call,
  // waiting for another caller included, ends by the deadline.
  template <typename Query>
  auto run(Query&& query)
      -> decltype(query(std::declval<const PulseConnection&>(), PulseDeadline{})) {
    PulseDeadline deadline = pulse_deadline();
    std::unique_lock guard(mutex_, std::defer_lock);
    if (!guard.try_lock_until(deadline)) {
      return fail(Error(std::string(kNoAnswerText)).context("Another query is still waiting"));
    }
    QB_TRY_ASSIGN(PulseConnection * connection, connect(deadline));
    auto answer = [&] {
      PulseLock lock(*connection);
      return query(static_cast<const PulseConnection&>(*connection), deadline);
    }();
    // A connection that missed its deadline may still owe answers: start afresh.
    if (!answer && is_no_answer(answer.error())) connection_.reset();
    return answer;
  }

 private:
  Result<PulseConnection*> connect(PulseDeadline deadline) {
    if (connection_) {
      PulseLock lock(*connection_);
      if (connection_->ready()) return connection_.get();
    }
    connection_.reset();
    QB_TRY_ASSIGN(connection_, PulseConnection::open(options_, thread_name_, deadline));
    return connection_.get();
  }

  const PulseOptions& options_;
  const char* thread_name_;
  std::timed_mutex mutex_;
  std::unique_ptr<PulseConnection> connection_;
};

// The server's default sink or source; nullopt when there is none or it is
// not in the list.
enum class DeviceKind { kSink, kSource };
Result<std::optional<PulseDevice>> query_default_device(const PulseConnection& connection,
                                                        PulseDeadline deadline, DeviceKind kind) {
  QB_TRY_ASSIGN(PulseDefaults defaults, query_defaults(connection, deadline));
  const std::string& name = kind == DeviceKind::kSink ? defaults.sink : defaults.source;
  if (name.empty()) return std::optional<PulseDevice>();
  QB_TRY_ASSIGN(std::vector<PulseDevice> devices, kind == DeviceKind::kSink
                                                      ? query_sinks(connection, deadline)
                                                      : query_sources(connection, deadline));
  for (PulseDevice& device : devices) {
    if (device.name == name) return std::optional<PulseDevice>(std::move(device));
  }
  return std::optional<PulseDevice>();
}

class PulseAudioLayer : public AudioLayer {
 public:
  explicit PulseAudioLayer(PulseOptions options)
      : options_(std::move(options)),
        input_control_(options_, "quibbet-pa-ctl"),
        output_control_(options_, "quibbet-pa-oct") {}

  Result<std::vector<AudioDeviceInfo>> input_devices() override {
    return input_control_.run([](const PulseConnection& connection,
                                 PulseDeadline deadline) -> Result<std::vector<AudioDeviceInfo>> {
      QB_TRY_ASSIGN(std::vector<PulseDevice> sources, query_sources(connection, deadline));
      std::vector<AudioDeviceInfo> inputs;
      for (const PulseDevice& source : sources) {
        if (!source.is_monitor) inputs.push_back(device_info(source));
      }
      return inputs;
    });
  }

  std::optional<AudioDeviceInfo> default_input_device() override {
    auto source = input_control_.run([](const PulseConnection& connection, PulseDeadline deadline) {
      return query_default_device(connection, deadline, DeviceKind::kSource);
    });
    // A monitor as the server's default is no microphone.
    if (!source || !*source || (*source)->is_monitor) return std::nullopt;
    return device_info(**source);
  }

  Result<InputConfig> default_input_config(const AudioDeviceInfo& device) override {
    return input_control_.run(
        [&](const PulseConnection& connection, PulseDeadline deadline) -> Result<InputConfig> {
          QB_TRY_ASSIGN(std::vector<PulseDevice> sources, query_sources(connection, deadline));
          for (const PulseDevice& source : sources) {
            if (source.name == device.id) {
              return InputConfig{source.spec.channels, source.spec.rate,
                                 input_format(source.spec.format)};
            }
          }
          return fail("The input device is not there any more");
        });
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
    auto sink = output_control_.run([](const PulseConnection& connection, PulseDeadline deadline) {
      return query_default_device(connection, deadline, DeviceKind::kSink);
    });
    if (!sink || !*sink) return std::nullopt;
    return (*sink)->description;
  }

 private:
  PulseOptions options_;
  ControlConnection input_control_;
  ControlConnection output_control_;
};

}  // namespace

std::shared_ptr<AudioLayer> make_pulse_audio_layer(PulseOptions options) {
  return std::make_shared<PulseAudioLayer>(std::move(options));
}

}  // namespace qb
