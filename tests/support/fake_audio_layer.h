// An in-memory audio device layer for tests that need what a real server
// cannot show on demand: a device that vanishes, a name that cannot be read,
// a sink that will not open. It records every sound handed to it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_device.h"

namespace qb::test {

struct FakeOutputDevice {
  std::string id;
  std::optional<std::string> name;  // nullopt: the name cannot be read
  bool opens = true;                // false: opening a stream on it fails
  bool sinks_fail = false;          // true: its streams open but give no sink
};

struct PlayedSound {
  std::string device_id;  // the device of the stream it was played on
  int stream_number;      // which opened stream, from 1
  float volume;
  SoundBuffer buffer;
  bool detached;
  bool stopped;  // its stream was released while it played
};

class FakeAudioLayer : public AudioLayer {
 public:
  // --- what the test sets up
  void set_outputs(std::vector<FakeOutputDevice> devices, std::optional<std::string> default_id);
  void set_default_output(std::optional<std::string> default_id);
  void set_sinks_fail(const std::string& id, bool fail);
  void set_inputs(std::vector<AudioDeviceInfo> devices, std::optional<std::string> default_id,
                  InputConfig config = {});
  // Makes one step of opening an input fail with `reason` from now on.
  enum class InputStep { kNone, kConfig, kBuild, kStart };
  void fail_input_at(InputStep step, std::string reason = "the fake layer refused");
  // Runs first in every output call that would ask a server (opening an
  // output, reading the default's name, making a sink), outside the layer's
  // lock: a test moves its clock there for a server that answers that slowly.
  void on_output_call(std::function<void()> hook);
  // The device the last input stream was built on.
  std::optional<AudioDeviceInfo> opened_input() const;
  // How many input streams have been built.
  int input_streams_built() const;

  // --- what the layer saw
  std::vector<PlayedSound> played() const;
  int streams_opened() const;
  // How many output calls were made.
  int output_calls() const;

  // --- the input stream, driven by the test on its own thread
  bool deliver_f32(std::span<const float> block);
  bool deliver_error(std::string_view description);
  bool input_running() const;

  // AudioLayer
  Result<std::vector<AudioDeviceInfo>> input_devices() override;
  std::optional<AudioDeviceInfo> default_input_device() override;
  Result<InputConfig> default_input_config(const AudioDeviceInfo& device) override;
  Result<std::unique_ptr<InputStream>> build_input_stream(const AudioDeviceInfo& device,
                                                          const InputConfig& config,
                                                          InputCallbacks callbacks) override;
  Result<std::unique_ptr<OutputStream>> open_default_output() override;
  std::optional<std::string> default_output_name() override;

 private:
  friend class FakeOutputStream;
  friend class FakeSink;
  friend class FakeInputStream;
  const FakeOutputDevice* find_output(const std::string& id) const;
  void output_call();

  mutable std::mutex mutex_;
  std::vector<FakeOutputDevice> outputs_;
  std::optional<std::string> default_output_;
  std::vector<PlayedSound> played_;
  int streams_opened_ = 0;
  std::function<void()> output_hook_;
  int output_calls_ = 0;
  std::vector<AudioDeviceInfo> inputs_;
  std::optional<std::string> default_input_;
  InputConfig input_config_;
  InputStep failing_step_ = InputStep::kNone;
  std::string failure_reason_;
  std::optional<AudioDeviceInfo> opened_input_;
  int input_streams_built_ = 0;
  struct RunningInput {
    InputCallbacks callbacks;
    bool started = false;
  };
  std::optional<RunningInput> input_;
};

}  // namespace qb::test
