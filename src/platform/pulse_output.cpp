#include "platform/pulse_output.h"

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "base/mono_mix.h"
#include "platform/pulse_queries.h"

namespace qb {
namespace {

// Built-in sounds come at this rate; other rates are set on the stream.
constexpr std::uint32_t kStreamRate = 44100;
// Small enough that a beep starts at once, large enough not to underrun.
constexpr pa_usec_t kTargetLatencyUs = 50'000;

struct OutputCore;

// One playback stream with the mono samples it still has to write. They are
// read where the sound's owner keeps them: many plays of a long sound share
// one copy.
struct Playback {
  OutputCore* core = nullptr;
  pa_stream* stream = nullptr;
  SharedSamples samples;
  std::size_t written = 0;
  std::uint32_t rate = 0;  // 0 until the first buffer
  float volume = 1.0f;
  bool detached = false;
  bool draining = false;
  // The drain asked of the server while it runs; its answer names this playback.
  pa_operation* drain = nullptr;

  std::size_t size() const { return samples ? samples->size() : 0; }
};

// What the stream and its sinks share; everything but `connection` is guarded
// by the loop lock.
struct OutputCore {
  std::unique_ptr<PulseConnection> connection;
  std::string sink_name;
  std::list<std::unique_ptr<Playback>> playbacks;
  bool closed = false;

  void end_playback(Playback* playback) {
    // The server still answers a drain of a stream it drops (with an error),
    // and the answer would come to the freed playback: it is called off here.
    if (playback->drain) {
      pa_operation_cancel(playback->drain);
      pa_operation_unref(playback->drain);
      playback->drain = nullptr;
    }
    pa_stream_set_state_callback(playback->stream, nullptr, nullptr);
    pa_stream_set_write_callback(playback->stream, nullptr, nullptr);
    pa_stream_disconnect(playback->stream);
    pa_stream_unref(playback->stream);
    playbacks.remove_if([&](const auto& p) { return p.get() == playback; });
  }
};

pa_sample_spec stream_spec() {
  return {PA_SAMPLE_FLOAT32NE, kStreamRate, 1};
}

void on_drained(pa_stream*, int, void* userdata) {
  auto* playback = static_cast<Playback*>(userdata);
  // Answered: libpulse keeps the operation alive until this returns.
  pa_operation_unref(playback->drain);
  playback->drain = nullptr;
  playback->core->end_playback(playback);
}

void feed(Playback& playback) {
  pa_stream* stream = playback.stream;
  if (pa_stream_get_state(stream) != PA_STREAM_READY) return;
  std::size_t left = playback.size() - playback.written;
  std::size_t writable = pa_stream_writable_size(stream);
  if (left > 0 && writable != static_cast<std::size_t>(-1) && writable >= sizeof(float)) {
    std::size_t bytes = std::min(writable, left * sizeof(float));
    void* data = nullptr;
    if (pa_stream_begin_write(stream, &data, &bytes) == 0 && data) {
      std::size_t count = std::min(bytes / sizeof(float), left);
      auto* out = static_cast<float*>(data);
      const float* in = playback.samples->data() + playback.written;
      for (std::size_t i = 0; i < count; ++i) out[i] = in[i] * playback.volume;
      if (pa_stream_write(stream, data, count * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE) == 0) {
        playback.written += count;
      }
    }
  }
  if (playback.detached && !playback.draining && playback.written == playback.size()) {
    // Draining also starts a sound shorter than the pre-buffer.
    playback.draining = true;
    playback.drain = pa_stream_drain(stream, on_drained, &playback);
    if (!playback.drain) playback.core->end_playback(&playback);
  }
}

void on_writable(pa_stream*, std::size_t, void* userdata) {
  feed(*static_cast<Playback*>(userdata));
}

void on_stream_state(pa_stream* stream, void* userdata) {
  auto* playback = static_cast<Playback*>(userdata);
  pa_stream_state_t state = pa_stream_get_state(stream);
  playback->core->connection->signal();
  // A detached sound whose device went away has nobody left to end it.
  if (!PA_STREAM_IS_GOOD(state) && playback->detached) playback->core->end_playback(playback);
}

// Linear interpolation, for rates the server does not take.
SharedSamples resample_linear(const std::vector<float>& in, std::uint32_t from, std::uint32_t to) {
  const double step = static_cast<double>(from) / to;
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(static_cast<double>(in.size()) / step) + 1);
  for (double position = 0.0; position <= static_cast<double>(in.size() - 1); position += step) {
    auto index = static_cast<std::size_t>(position);
    float fraction = static_cast<float>(position - static_cast<double>(index));
    float next = index + 1 < in.size() ? in[index + 1] : in[index];
    out.push_back(in[index] + (next - in[index]) * fraction);
  }
  return std::make_shared<const std::vector<float>>(std::move(out));
}

class PulseSink : public Sink {
 public:
  PulseSink(std::shared_ptr<OutputCore> core, Playback* playback)
      : core_(std::move(core)), playback_(playback) {}

  ~PulseSink() override {
    PulseLock lock(*core_->connection);
    if (!detached_ && !core_->closed) core_->end_playback(playback_);
  }

  void set_volume(float volume) override {
    PulseLock lock(*core_->connection);
    if (!detached_ && !core_->closed) playback_->volume = volume;
  }

  void append(SoundBuffer buffer) override {
    if (buffer.sample_rate == 0 || !buffer.samples || buffer.samples->empty()) return;
    // Mono at a rate the stream takes is played from the caller's samples;
    // only a conversion makes samples of the sink's own.
    SharedSamples mono = buffer.channels <= 1
                             ? std::move(buffer.samples)
                             : std::make_shared<const std::vector<float>>(
                                   mix_down_to_mono(*buffer.samples, buffer.channels));
    PulseLock lock(*core_->connection);
    if (detached_ || core_->closed) return;
    Playback& playback = *playback_;
    std::uint32_t rate = buffer.sample_rate;
    if (playback.rate == 0) {
      if (rate > PA_RATE_MAX) {
        mono = resample_linear(*mono, rate, kStreamRate);
        rate = kStreamRate;
      } else if (rate != kStreamRate) {
        pa_operation* update =
            pa_stream_update_sample_rate(playback.stream, rate, nullptr, nullptr);
        if (update) {
          pa_operation_unref(update);
        } else {
          mono = resample_linear(*mono, rate, kStreamRate);
          rate = kStreamRate;
        }
      }
      playback.rate = rate;
    } else if (rate != playback.rate) {
      mono = resample_linear(*mono, rate, playback.rate);
    }
    if (!playback.samples) {
      playback.samples = std::move(mono);
    } else {
      // A further buffer for the same sink joins the first in one of its own.
      auto joined = std::make_shared<std::vector<float>>(*playback.samples);
      joined->insert(joined->end(), mono->begin(), mono->end());
      playback.samples = std::move(joined);
    }
    feed(playback);
  }

  void detach() override {
    PulseLock lock(*core_->connection);
    if (detached_ || core_->closed) return;
    detached_ = true;
    playback_->detached = true;
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(playback_->stream))) {
      core_->end_playback(playback_);
    } else {
      feed(*playback_);
    }
  }

 private:
  std::shared_ptr<OutputCore> core_;
  Playback* playback_;
  bool detached_ = false;
};

class PulseOutputStream : public OutputStream {
 public:
  explicit PulseOutputStream(std::shared_ptr<OutputCore> core) : core_(std::move(core)) {}

  ~PulseOutputStream() override {
    PulseLock lock(*core_->connection);
    core_->closed = true;
    while (!core_->playbacks.empty()) core_->end_playback(core_->playbacks.front().get());
  }

  Result<std::unique_ptr<Sink>> create_sink() override {
    PulseConnection& connection = *core_->connection;
    PulseLock lock(connection);
    if (!connection.ready()) return fail("The connection to the sound server was lost");
    QB_TRY_ASSIGN(pa_stream * stream,
                  connect_stream(connection, core_->sink_name, pulse_deadline()));
    auto playback = std::make_unique<Playback>();
    playback->core = core_.get();
    playback->stream = stream;
    pa_stream_set_state_callback(stream, on_stream_state, playback.get());
    pa_stream_set_write_callback(stream, on_writable, playback.get());
    Playback* raw = playback.get();
    core_->playbacks.push_back(std::move(playback));
    return std::unique_ptr<Sink>(new PulseSink(core_, raw));
  }

  // A ready playback stream on `sink`, or the server's reason; lock held.
  static Result<pa_stream*> connect_stream(const PulseConnection& connection,
                                           const std::string& sink, PulseDeadline deadline) {
    pa_sample_spec spec = stream_spec();
    pa_channel_map map;
    pa_channel_map_init_mono(&map);
    pa_stream* stream = pa_stream_new(connection.context(), "Beep", &spec, &map);
    if (!stream)
      return fail(Error(connection.error_text()).context("Could not open an audio sink"));
    struct Waiter {
      const PulseConnection* connection;
    } waiter{&connection};
    pa_stream_set_state_callback(
        stream, [](pa_stream*, void* w) { static_cast<Waiter*>(w)->connection->signal(); },
        &waiter);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatencyUs, &spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // Bound to this device: following a new default is the sound thread's decision.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_VARIABLE_RATE |
                                                PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream, sink.c_str(), &attr, flags, nullptr, nullptr) < 0) {
      std::string reason = connection.error_text();
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_unref(stream);
      return fail(Error(reason).context("Could not open an audio sink"));
    }
    bool answered = true;
    while (answered && pa_stream_get_state(stream) == PA_STREAM_CREATING) {
      answered = connection.wait_until(deadline);
    }
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
      std::string reason = answered ? connection.error_text() : std::string(kNoAnswerText);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      return fail(Error(reason).context("Could not open an audio sink"));
    }
    return stream;
  }

 private:
  std::shared_ptr<OutputCore> core_;
};

// A device "opens" when it takes a stream; the probe is closed again at once.
Result<> probe_sink(const PulseConnection& connection, const std::string& sink,
                    PulseDeadline deadline) {
  QB_TRY_ASSIGN(pa_stream * stream, PulseOutputStream::connect_stream(connection, sink, deadline));
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  return {};
}

}  // namespace

Result<std::unique_ptr<OutputStream>> open_pulse_output(const PulseOptions& options) {
  PulseDeadline deadline = pulse_deadline();
  QB_TRY_ASSIGN(auto connection, PulseConnection::open(options, "quibbet-pa-out", deadline));
  std::string chosen;
  {
    PulseLock lock(*connection);
    QB_TRY_ASSIGN(PulseDefaults defaults, query_defaults(*connection, deadline));
    QB_TRY_ASSIGN(std::vector<PulseDevice> sinks, query_sinks(*connection, deadline));
    auto is_default = [&](const PulseDevice& d) { return d.name == defaults.sink; };
    auto default_sink = std::find_if(sinks.begin(), sinks.end(), is_default);
    if (defaults.sink.empty() || default_sink == sinks.end()) {
      return fail("There is no default audio output device");
    }
    std::stable_partition(sinks.begin(), sinks.end(), is_default);
    Error last("No audio output device opened");
    for (const PulseDevice& sink : sinks) {
      auto probed = probe_sink(*connection, sink.name, deadline);
      if (probed) {
        chosen = sink.name;
        break;
      }
      last = std::move(probed).error().context("No audio output device opened");
    }
    if (chosen.empty()) return fail(std::move(last));
  }
  auto core = std::make_shared<OutputCore>();
  core->connection = std::move(connection);
  core->sink_name = std::move(chosen);
  return std::unique_ptr<OutputStream>(new PulseOutputStream(std::move(core)));
}

}  // namespace qb
