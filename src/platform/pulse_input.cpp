/*
 * Records from one PulseAudio source on a connection of its own. open_pulse_input checks that the
 * format and the callback's sample type agree, then PulseInputStream::open creates a corked record
 * stream and waits until it is ready, and start uncorks it. Callbacks on the loop thread pass each
 * wake-up's data on as one block and turn a failure, a suspension or a move to a monitor into a
 * single loss, after which all data is dropped.
 */
#include "platform/pulse_input.h"

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace qb {
namespace {

// About 20 ms per block; without it the server picks fragments of seconds.
constexpr pa_usec_t kFragmentUs = 20'000;

class PulseInputStream : public InputStream {
 public:
  PulseInputStream(InputCallbacks callbacks, SampleFormat format)
      : callbacks_(std::move(callbacks)), format_(format) {}

  // The callbacks are cleared under the lock so none can run on this object while the stream is
  // torn down.
  ~PulseInputStream() override {
    if (stream_) {
      PulseLock lock(*connection_);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_moved_callback(stream_, nullptr, nullptr);
      pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    // Stops the loop thread: no callback runs after this.
    connection_.reset();
  }

  Result<> open(const PulseOptions& options, const AudioDeviceInfo& device,
                const InputConfig& config) {
    PulseDeadline deadline = pulse_deadline();
    QB_TRY_ASSIGN(connection_, PulseConnection::open(options, "quibbet-pa-in", deadline));
    // kU16 also records signed 16-bit samples; deliver shifts them to unsigned.
    pa_sample_spec spec{format_ == SampleFormat::kF32 ? PA_SAMPLE_FLOAT32NE : PA_SAMPLE_S16NE,
                        config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    // Rejects zero channels, more channels than PulseAudio allows, or a zero rate.
    if (!pa_sample_spec_valid(&spec)) {
      return fail(fmt::format("The sound server cannot record {} channels at {} Hz",
                              config.channels, config.sample_rate));
    }
    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    PulseLock lock(*connection_);
    stream_ = pa_stream_new(connection_->context(), "Microphone", &spec, &map);
    if (!stream_) return fail(connection_->error_text());
    pa_stream_set_state_callback(stream_, on_state, this);
    pa_stream_set_read_callback(stream_, on_read, this);
    pa_stream_set_moved_callback(stream_, on_moved, this);
    pa_stream_set_suspended_callback(stream_, on_suspended, this);
    pa_buffer_attr attr;
    // A value of -1 leaves a field to the server; only the fragment size is chosen here.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    // For example, 48000 Hz stereo float gives 960 frames of 8 bytes, 7680 bytes per fragment.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUs, &spec));
    // ADJUST_LATENCY lets the server set the source's latency from fragsize; START_CORKED delivers
    // nothing until start() uncorks.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(stream_, device.id.c_str(), &attr, flags) < 0) {
      return fail(connection_->error_text());
    }
    // on_state signals each change; wait_until releases the loop lock while it sleeps so the loop
    // thread can run that callback.
    while (pa_stream_get_state(stream_) == PA_STREAM_CREATING) {
      if (!connection_->wait_until(deadline)) return fail(std::string(kNoAnswerText));
    }
    // A stream that left CREATING for any state but READY has failed; the context's error says
    // why.
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return fail(connection_->error_text());
    return {};
  }

  Result<> start() override {
    PulseLock lock(*connection_);
    // Outcome lives on this stack frame; finish returns only once the operation is done or
    // cancelled, and a cancelled operation calls no callback, so nothing writes to it after start
    // returns.
    struct Outcome {
      const PulseConnection* connection;
      int success = 0;
    } outcome{connection_.get()};
    pa_operation* uncork = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* o) {
          auto* result = static_cast<Outcome*>(o);
          result->success = success;
          result->connection->signal();
        },
        &outcome);
    QB_TRY(connection_->finish(uncork, pulse_deadline()));
    // The operation can complete and still report that the uncork failed.
    if (!outcome.success) return fail(connection_->error_text());
    started_ = true;
    return {};
  }

 private:
  static void on_state(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    self->connection_->signal();
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED) {
      self->lose(self->connection_->error_text());
    }
  }

  // Once per loss: nothing is delivered after it.
  void lose(const std::string& description) {
    // Every path to the error callback comes through here, so it runs at most once.
    if (failed_) return;
    failed_ = true;
    if (callbacks_.error) callbacks_.error(description);
  }

  // A suspended source delivers nothing, with no error and no state change:
  // a loss. (Before the uncork an idle source may still be suspended.)
  static void on_suspended(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    if (self->started_ && pa_stream_is_suspended(stream) > 0) {
      self->lose("the sound server suspended the input");
    }
  }

  // The server moves a record stream when its source goes away, to the new
  // default source, which is a speakers' monitor when no microphone is left.
  // Until the new source is known to be a microphone nothing is delivered.
  static void on_moved(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    if (self->failed_) return;
    // Each move is counted, so on_read drops data and on_moved_to ignores answers until the latest
    // move's lookup has come back.
    ++self->moves_;
    const char* source = pa_stream_get_device_name(stream);
    pa_operation* query = source ? pa_context_get_source_info_by_name(self->connection_->context(),
                                                                      source, on_moved_to, self)
                                 : nullptr;
    if (!query) {
      self->lose("the server moved the stream to an input that cannot be looked up");
      return;
    }
    // The source info arrives later in on_moved_to; the operation is not waited on, only its
    // reference is dropped.
    pa_operation_unref(query);
  }

  static void on_moved_to(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    // eol > 0 is the end-of-list call after the info; it counts nothing, so each lookup advances
    // moves_answered_ once, by its info or by its error.
    if (eol > 0 || self->failed_) return;
    // An answer about a source the stream has left again already is stale.
    if (self->moves_ != ++self->moves_answered_) return;
    if (eol < 0 || !info) {
      self->lose("the server moved the stream to an input that is gone");
    } else if (info->monitor_of_sink != PA_INVALID_INDEX) {
      self->lose(fmt::format("the server moved the stream to {}, which records a sound output",
                             info->description ? info->description : info->name));
    } else if (self->callbacks_.moved) {
      // An empty or missing description reaches the callback as nullopt.
      self->callbacks_.moved(info->description && *info->description
                                 ? std::optional<std::string>(info->description)
                                 : std::nullopt);
    }
  }

  static void on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    if (self->failed_ || self->moves_ != self->moves_answered_) {
      // Lost, or on a source not yet known to be a microphone.
      self->drop_all(stream);
      return;
    }
    // The server hands over many small fragments; they go on as one block per wake-up.
    self->block_.clear();
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      // bytes == 0 means nothing is left to peek; a peek error also ends the loop with what was
      // gathered so far.
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
      // data is null for a hole in the record buffer: drop it all the same.
      if (data) {
        const auto* begin = static_cast<const unsigned char*>(data);
        self->block_.insert(self->block_.end(), begin, begin + bytes);
      }
      pa_stream_drop(stream);
    }
    if (!self->block_.empty()) self->deliver(self->block_.data(), self->block_.size());
  }

  static void drop_all(pa_stream* stream) {
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
      pa_stream_drop(stream);
    }
  }

  void deliver(const void* data, std::size_t bytes) {
    // The variant's alternative picks the sample type, and callback_matches has made it agree with
    // the stream's format; only whole samples go on, so 10 bytes of 16-bit data are 5 samples.
    if (auto* f32 = std::get_if<InputDataF32>(&callbacks_.data)) {
      (*f32)(std::span(static_cast<const float*>(data), bytes / sizeof(float)));
    } else if (auto* i16 = std::get_if<InputDataI16>(&callbacks_.data)) {
      (*i16)(std::span(static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t)));
    } else if (auto* u16 = std::get_if<InputDataU16>(&callbacks_.data)) {
      // The server has no unsigned 16-bit format: shift signed samples by half the range.
      const auto* in = static_cast<const std::int16_t*>(data);
      unsigned_scratch_.resize(bytes / sizeof(std::int16_t));
      for (std::size_t i = 0; i < unsigned_scratch_.size(); ++i) {
        // The sum is an int, so -32768 becomes 0, 0 becomes 32768 and 32767 becomes 65535.
        unsigned_scratch_[i] = static_cast<std::uint16_t>(in[i] + 32768);
      }
      (*u16)(std::span<const std::uint16_t>(unsigned_scratch_));
    }
  }

  InputCallbacks callbacks_;
  SampleFormat format_;
  std::vector<unsigned char> block_;
  std::vector<std::uint16_t> unsigned_scratch_;
  bool failed_ = false;
  bool started_ = false;
  // Moves the server made, and how many of them have been looked up.
  std::uint64_t moves_ = 0;
  std::uint64_t moves_answered_ = 0;
  std::unique_ptr<PulseConnection> connection_;
  pa_stream* stream_ = nullptr;
};

// The stream's server format follows `format` while deliver chooses by the alternative, so a
// mismatch would reinterpret the samples; any other format is refused.
bool callback_matches(const InputCallbacks& callbacks, SampleFormat format) {
  switch (format) {
    case SampleFormat::kF32:
      return std::holds_alternative<InputDataF32>(callbacks.data);
    case SampleFormat::kI16:
      return std::holds_alternative<InputDataI16>(callbacks.data);
    case SampleFormat::kU16:
      return std::holds_alternative<InputDataU16>(callbacks.data);
    default:
      return false;
  }
}

}  // namespace

Result<std::unique_ptr<InputStream>> open_pulse_input(const PulseOptions& options,
                                                      const AudioDeviceInfo& device,
                                                      const InputConfig& config,
                                                      InputCallbacks callbacks) {
  SampleFormat format = config.format;
  // Only these three formats are served; this is checked before anything is opened.
  if (format != SampleFormat::kF32 && format != SampleFormat::kI16 &&
      format != SampleFormat::kU16) {
    return fail(
        fmt::format("The sound server does not deliver {} samples", sample_format_name(format)));
  }
  if (!callback_matches(callbacks, format)) {
    return fail(
        fmt::format("The data callback does not take {} samples", sample_format_name(format)));
  }
  auto stream = std::make_unique<PulseInputStream>(std::move(callbacks), format);
  // On failure the half-opened stream is destroyed here; its destructor copes with no stream and
  // no connection.
  QB_TRY(stream->open(options, device, config));
  return std::unique_ptr<InputStream>(std::move(stream));
}

}  // namespace qb
