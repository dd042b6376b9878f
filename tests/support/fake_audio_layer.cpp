/*
 * Implements the fake audio layer as a scripted device registry plus a record of playback. Tests
 * set outputs, inputs and failures through the setters. The code under test opens output streams,
 * which hand out sinks, and each sink writes into its own PlayedSound entry in played_, found by
 * index. The input side runs one stream at a time: build_input_stream stores the callbacks in
 * input_, start() marks it started, and the test thread pushes data or errors through deliver_f32
 * and deliver_error until the stream object is destroyed. All state sits behind the one mutex_,
 * which each stream and sink class reaches through its reference to the layer.
 */
#include "support/fake_audio_layer.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace qb::test {

// Holds an index rather than a pointer into played_, because that vector may reallocate as later
// sinks are added; entries are only appended, so the index stays valid.
class FakeSink : public Sink {
 public:
  FakeSink(FakeAudioLayer& layer, std::size_t index) : layer_(layer), index_(index) {}
  ~FakeSink() override {
    std::lock_guard lock(layer_.mutex_);
    // Releasing a sink that was never detached counts as cutting its sound short; a detached sound
    // is left as it was.
    if (!layer_.played_[index_].detached) layer_.played_[index_].stopped = true;
  }
  void set_volume(float volume) override {
    std::lock_guard lock(layer_.mutex_);
    layer_.played_[index_].volume = volume;
  }
  void append(SoundBuffer buffer) override {
    std::lock_guard lock(layer_.mutex_);
    // Replaces any earlier buffer, so the record keeps only the last one appended.
    layer_.played_[index_].buffer = std::move(buffer);
  }
  void detach() override {
    std::lock_guard lock(layer_.mutex_);
    layer_.played_[index_].detached = true;
  }

 private:
  FakeAudioLayer& layer_;
  std::size_t index_;
};

class FakeOutputStream : public OutputStream {
 public:
  FakeOutputStream(FakeAudioLayer& layer, std::string device_id, int number)
      : layer_(layer), device_id_(std::move(device_id)), number_(number) {}
  ~FakeOutputStream() override {
    std::lock_guard lock(layer_.mutex_);
    // Marks every sound made on this stream as stopped, detached or not, since the stream they
    // play on is going away.
    for (PlayedSound& sound : layer_.played_) {
      if (sound.stream_number == number_) sound.stopped = true;
    }
  }
  Result<std::unique_ptr<Sink>> create_sink() override {
    // Runs the test's hook before taking the lock, as the other output calls do.
    layer_.output_call();
    std::lock_guard lock(layer_.mutex_);
    const FakeOutputDevice* device = layer_.find_output(device_id_);
    // The device can vanish after the stream opened, when a test calls set_outputs with a list
    // that lacks it.
    if (!device) return fail("the device is gone");
    if (device->sinks_fail) return fail("the device refused a sink");
    // Each sound starts at full volume with an empty buffer, neither detached nor stopped.
    layer_.played_.push_back({device_id_, number_, 1.0f, {}, false, false});
    return std::unique_ptr<Sink>(new FakeSink(layer_, layer_.played_.size() - 1));
  }

 private:
  FakeAudioLayer& layer_;
  std::string device_id_;
  int number_;
};

class FakeInputStream : public InputStream {
 public:
  explicit FakeInputStream(FakeAudioLayer& layer) : layer_(layer) {}
  ~FakeInputStream() override {
    std::lock_guard lock(layer_.mutex_);
    // Clearing input_ lets build_input_stream accept a new stream and makes deliver_f32 and
    // deliver_error return false from then on.
    layer_.input_.reset();
  }
  Result<> start() override {
    std::lock_guard lock(layer_.mutex_);
    // A failure set for kStart fires only here, after the build succeeded, so input_ is set but
    // stays unstarted.
    if (layer_.failing_step_ == FakeAudioLayer::InputStep::kStart) {
      return fail(layer_.failure_reason_);
    }
    layer_.input_->started = true;
    return {};
  }

 private:
  FakeAudioLayer& layer_;
};

void FakeAudioLayer::set_outputs(std::vector<FakeOutputDevice> devices,
                                 std::optional<std::string> default_id) {
  std::lock_guard lock(mutex_);
  outputs_ = std::move(devices);
  default_output_ = std::move(default_id);
}

void FakeAudioLayer::set_default_output(std::optional<std::string> default_id) {
  std::lock_guard lock(mutex_);
  default_output_ = std::move(default_id);
}

void FakeAudioLayer::set_sinks_fail(const std::string& id, bool fail) {
  std::lock_guard lock(mutex_);
  // Changes every device with that id; an unknown id changes nothing.
  for (auto& device : outputs_) {
    if (device.id == id) device.sinks_fail = fail;
  }
}

void FakeAudioLayer::set_inputs(std::vector<AudioDeviceInfo> devices,
                                std::optional<std::string> default_id, InputConfig config) {
  std::lock_guard lock(mutex_);
  inputs_ = std::move(devices);
  default_input_ = std::move(default_id);
  input_config_ = config;
}

void FakeAudioLayer::fail_input_at(InputStep step, std::string reason) {
  std::lock_guard lock(mutex_);
  failing_step_ = step;
  failure_reason_ = std::move(reason);
}

std::optional<AudioDeviceInfo> FakeAudioLayer::opened_input() const {
  std::lock_guard lock(mutex_);
  return opened_input_;
}

std::vector<PlayedSound> FakeAudioLayer::played() const {
  std::lock_guard lock(mutex_);
  return played_;
}

int FakeAudioLayer::input_streams_built() const {
  std::lock_guard lock(mutex_);
  return input_streams_built_;
}

int FakeAudioLayer::streams_opened() const {
  std::lock_guard lock(mutex_);
  return streams_opened_;
}

bool FakeAudioLayer::deliver_f32(std::span<const float> block) {
  // The callback runs while the layer's lock is held, so it must not call the layer's own locking
  // methods, and a stream destroyed on another thread waits until it returns.
  std::lock_guard lock(mutex_);
  if (!input_ || !input_->started) return false;
  // Only a float callback receives the block; any other kind of data callback makes this return
  // false, as does a missing or unstarted stream.
  auto* callback = std::get_if<InputDataF32>(&input_->callbacks.data);
  if (!callback) return false;
  (*callback)(block);
  return true;
}

bool FakeAudioLayer::deliver_error(std::string_view description) {
  std::lock_guard lock(mutex_);
  // Errors reach the callback even before start(); only a missing stream or an empty error
  // callback returns false.
  if (!input_ || !input_->callbacks.error) return false;
  input_->callbacks.error(description);
  return true;
}

bool FakeAudioLayer::input_running() const {
  std::lock_guard lock(mutex_);
  return input_ && input_->started;
}

// Callers already hold mutex_; the pointer it returns points into outputs_, which the next
// set_outputs replaces.
const FakeOutputDevice* FakeAudioLayer::find_output(const std::string& id) const {
  auto found =
      std::find_if(outputs_.begin(), outputs_.end(), [&](const auto& d) { return d.id == id; });
  return found == outputs_.end() ? nullptr : &*found;
}

Result<std::vector<AudioDeviceInfo>> FakeAudioLayer::input_devices() {
  std::lock_guard lock(mutex_);
  return inputs_;
}

std::optional<AudioDeviceInfo> FakeAudioLayer::default_input_device() {
  std::lock_guard lock(mutex_);
  // Without a default id, or with one naming no listed input, there is no default device.
  for (const auto& device : inputs_) {
    if (default_input_ && device.id == *default_input_) return device;
  }
  return std::nullopt;
}

Result<InputConfig> FakeAudioLayer::default_input_config(const AudioDeviceInfo&) {
  std::lock_guard lock(mutex_);
  if (failing_step_ == InputStep::kConfig) return fail(failure_reason_);
  return input_config_;
}

Result<std::unique_ptr<InputStream>> FakeAudioLayer::build_input_stream(
    const AudioDeviceInfo& device, const InputConfig&, InputCallbacks callbacks) {
  std::lock_guard lock(mutex_);
  // Checked before the one-stream rule, so a failing build neither records the device nor counts a
  // stream.
  if (failing_step_ == InputStep::kBuild) return fail(failure_reason_);
  if (input_) return fail("the fake layer runs one input stream at a time");
  opened_input_ = device;
  ++input_streams_built_;
  // The stream starts unstarted, so deliveries are refused until FakeInputStream::start().
  input_ = RunningInput{std::move(callbacks), false};
  return std::unique_ptr<InputStream>(new FakeInputStream(*this));
}

void FakeAudioLayer::on_output_call(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  output_hook_ = std::move(hook);
}

int FakeAudioLayer::output_calls() const {
  std::lock_guard lock(mutex_);
  return output_calls_;
}

void FakeAudioLayer::output_call() {
  // Copies the hook under the lock and calls it after releasing the lock, so the hook may call
  // back into the layer, for instance output_calls(), without locking the mutex twice.
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    ++output_calls_;
    hook = output_hook_;
  }
  if (hook) hook();
}

Result<std::unique_ptr<OutputStream>> FakeAudioLayer::open_default_output() {
  output_call();
  std::lock_guard lock(mutex_);
  const FakeOutputDevice* chosen = nullptr;
  // A default id naming a listed device is required even when another device would open: default
  // "b" that does not open, next to an "a" that does, picks "a", while a default "c" missing from
  // the list fails.
  const FakeOutputDevice* preferred = default_output_ ? find_output(*default_output_) : nullptr;
  if (!preferred) return fail("no default output device");
  if (preferred->opens) chosen = preferred;
  // Falls back to the first device, in list order, that opens.
  for (const auto& device : outputs_) {
    if (!chosen && device.opens) chosen = &device;
  }
  if (!chosen) return fail("no output device opens");
  // The stream number is the count after this open, so the first stream is 1 and numbers never
  // repeat.
  ++streams_opened_;
  return std::unique_ptr<OutputStream>(new FakeOutputStream(*this, chosen->id, streams_opened_));
}

std::optional<std::string> FakeAudioLayer::default_output_name() {
  output_call();
  std::lock_guard lock(mutex_);
  const FakeOutputDevice* device = default_output_ ? find_output(*default_output_) : nullptr;
  // Null when no default is set, the default is not listed, or its name cannot be read.
  return device ? device->name : std::nullopt;
}

}  // namespace qb::test
