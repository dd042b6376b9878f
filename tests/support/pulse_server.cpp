/*
 * Runs a private PulseAudio server through a shell script in its own folder, and drives it with
 * pactl, paplay and pacmd, which reach it by the socket address or the folder. ServerPause and
 * SourceSuspension hold a stopped server or a suspended source for their own lifetime.
 * MonitorRecorder connects a record stream on a PulseLoopClient of its own. On the loop's thread,
 * the read callback appends samples under mutex_ and moves a time anchor, and the state callback
 * stores why the stream ended. Caller threads poll that state in wait_for_samples, which
 * samples_until_quiet and record_sound build on.
 */
#include "support/pulse_server.h"

#include <pulse/error.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/command_output.h"
#include "support/signal.h"
#include "support/sound_files.h"

namespace qb::test {
namespace {

std::string script() {
  return std::string(QB_SOURCE_DIR) + "/tests/servers/pulse-server.sh";
}

}  // namespace

PulseServer::PulseServer(Devices devices) : devices_(devices) {
  // Short, unique folder: the socket path must stay under 108 bytes.
  static std::atomic<int> counter{0};
  // For example, the third server in process 4321 gets "/tmp/qbp-4321-2". The counter keeps
  // servers within one process apart.
  folder_ = "/tmp/qbp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  address_ = "unix:" + folder_.string() + "/native";
  start();
}

void PulseServer::start() {
  // Devices::kNone uses the script's start-without-sinks mode; start_again repeats this same
  // command in the same folder.
  run_tool("QB_PULSE_DIR='" + folder_.string() + "' bash '" + script() + "' " +
           (devices_ == Devices::kNone ? "start-without-sinks" : "start") + " >/dev/null 2>&1");
}

PulseServer::~PulseServer() {
  // A stopped server would not end on the script's SIGTERM.
  signal(SIGCONT);
  std::string command = "QB_PULSE_DIR='" + folder_.string() + "' bash '" + script() + "' stop";
  // A destructor cannot report a failed stop (and glibc's fortified system()
  // wants its result taken, which a cast to void does not do for GCC).
  [[maybe_unused]] const int status = std::system(command.c_str());
}

void PulseServer::pactl(const std::string& arguments) const {
  run_tool("PULSE_SERVER='" + address_ + "' pactl " + arguments + " >/dev/null");
}

std::string PulseServer::pactl_output(const std::string& arguments) const {
  return command_output("PULSE_SERVER='" + address_ + "' pactl " + arguments);
}

void PulseServer::play(const std::filesystem::path& wav, const std::string& device) const {
  run_tool("paplay --server='" + address_ + "' --device=" + device + " '" + wav.string() + "'");
}

int PulseServer::record_stream_of(const std::string& application) const {
  std::istringstream listing(pactl_output("list source-outputs"));
  int index = -1;
  for (std::string line; std::getline(listing, line);) {
    // "Source Output #" is 15 characters long, so "Source Output #7" gives 7. Each header comes
    // before its properties, so index holds the stream whose block names the application.
    if (line.rfind("Source Output #", 0) == 0) index = std::stoi(line.substr(15));
    if (line.find("application.name = \"" + application + "\"") != std::string::npos) {
      return index;
    }
  }
  return -1;
}

void PulseServer::kill_record_stream(int index) const {
  // pacmd finds the server by its runtime folder and has it load its command line.
  run_tool("PULSE_RUNTIME_PATH='" + folder_.string() + "' pacmd kill-source-output " +
           std::to_string(index) + " >/dev/null");
}

void PulseServer::add_microphone(const std::string& name, const std::string& description) const {
  // The new source remaps mic_feed.monitor, so whatever is played to mic_feed reaches it just as
  // it reaches the first microphone.
  pactl("load-module module-remap-source source_name=" + name +
        " master=mic_feed.monitor source_properties=device.description=" + description);
}

void PulseServer::signal(int number) const {
  std::ifstream pid_file(folder_ / "pid");
  pid_t pid = 0;
  // With no pid file, or one that cannot be read, no signal is sent.
  if (pid_file >> pid && pid > 0) ::kill(pid, number);
}

void PulseServer::start_again() {
  start();
}

ServerPause::ServerPause(const PulseServer& server) : server_(server) {
  server_.signal(SIGSTOP);
}

ServerPause::~ServerPause() {
  server_.signal(SIGCONT);
}

SourceSuspension::SourceSuspension(const PulseServer& server, std::string source)
    : server_(server), source_(std::move(source)) {
  server_.pactl("suspend-source " + source_ + " 1");
}

SourceSuspension::~SourceSuspension() {
  try {
    server_.pactl("suspend-source " + source_ + " 0");
  } catch (const std::exception&) {
    // The server is gone with the test; nothing to resume.
  }
}

void PulseServer::say(const std::string& words) const {
  const std::filesystem::path wav = folder_ / "speech.wav";
  // The WAV lives in the server's folder and is overwritten on each call; play then sends it to
  // mic_feed.
  run_tool("espeak-ng -w '" + wav.string() + "' '" + words + "'");
  play(wav);
}

MonitorRecorder::MonitorRecorder(const std::string& server, const std::string& source, int rate)
    : server_(server),
      source_(source),
      rate_(rate),
      client_(server_, "quibbet-test", "recording " + source_) {
  // The stream is created and connected under the loop lock, so its callbacks cannot run until it
  // is fully set up, and wait_until_ready can sleep on the loop.
  pa_threaded_mainloop_lock(client_.loop());
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(rate_), 1};
  stream_ = pa_stream_new(client_.context(), "monitor", &spec, nullptr);
  if (!stream_) client_.fail_locked(stream_, "creating the stream");
  pa_stream_set_state_callback(
      stream_,
      [](pa_stream* stream, void* self) {
        auto* recorder = static_cast<MonitorRecorder*>(self);
        // Only the first failure is kept, so wait_for_samples reports the original cause. The
        // signal below also wakes wait_until_ready on every state change.
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
          std::lock_guard lock(recorder->mutex_);
          if (recorder->failure_.empty()) {
            recorder->failure_ = "the recording of " + recorder->source_ +
                                 " ended: " + recorder->client_.error_text();
          }
        }
        pa_threaded_mainloop_signal(recorder->client_.loop(), 0);
      },
      this);
  pa_stream_set_read_callback(
      stream_,
      [](pa_stream*, std::size_t, void* self) {
        static_cast<MonitorRecorder*>(self)->read_fragments();
      },
      this);
  // 5 ms fragments, with the server's latency kept to what they need and its
  // timing reports kept current between fragments.
  const auto none = static_cast<std::uint32_t>(-1);
  // Only fragsize is set; -1 leaves the other fields to the server. At 48 kHz, mono float, 5000 µs
  // is 240 samples, or 960 bytes.
  pa_buffer_attr attr{none, none, none, none,
                      static_cast<std::uint32_t>(pa_usec_to_bytes(5000, &spec))};
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
  if (pa_stream_connect_record(stream_, source_.c_str(), &attr, flags) < 0) {
    client_.fail_locked(stream_, "connecting the stream");
  }
  client_.wait_until_ready(stream_);
  pa_threaded_mainloop_unlock(client_.loop());
  try {
    // Waiting for 0.1 s of audio (4800 samples at 48 kHz) proves data flows before the constructor
    // returns. A throwing constructor runs no ~MonitorRecorder, and client_'s own destructor
    // releases no stream, so stream_ is closed here.
    wait_for_samples(static_cast<std::size_t>(rate_ / 10));
  } catch (...) {
    client_.close(stream_);
    throw;
  }
}

MonitorRecorder::~MonitorRecorder() {
  client_.close(stream_);
}

// On the loop's thread, for each wake-up with data.
void MonitorRecorder::read_fragments() {
  // The time is read before the lock so it stays as close as possible to the wake-up.
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  while (pa_stream_readable_size(stream_) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    // Zero bytes means nothing is left to read. A null data pointer with nonzero bytes is a hole,
    // handled below.
    if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
    const std::size_t count = bytes / sizeof(float);
    if (data) {
      const auto* begin = static_cast<const float*>(data);
      samples_.insert(samples_.end(), begin, begin + count);
    } else {
      // A hole: the server dropped this much; keep the count true to time.
      samples_.resize(samples_.size() + count, 0.0f);
    }
    // Each successful peek needs its drop, whether it returned data or a hole, before the next
    // fragment can be read.
    pa_stream_drop(stream_);
  }
  if (samples_.empty()) return;
  // The last sample read reached the source `latency` ago (or, on a monitor,
  // will be played that much later).
  pa_usec_t latency = 0;
  int negative = 0;
  anchor_index_ = samples_.size() - 1;
  anchor_time_ = now;
  if (pa_stream_get_latency(stream_, &latency, &negative) == 0) {
    const auto offset = std::chrono::microseconds(latency);
    // For example, a positive latency of 20000 µs puts the newest sample 20 ms before now. A
    // monitor's negative latency puts it in the future.
    anchor_time_ = negative ? now + offset : now - offset;
  }
}

std::vector<float> MonitorRecorder::samples() const {
  std::lock_guard lock(mutex_);
  return samples_;
}

std::vector<float> MonitorRecorder::samples_until_quiet(std::size_t from, float quiet,
                                                        double at_least, double tail) const {
  // At 48 kHz a 0.5 s tail is 24000 samples, and the 20 s limit is 960000.
  const auto tail_samples = static_cast<std::size_t>(tail * rate_);
  const auto least = static_cast<std::size_t>(at_least * rate_);
  const auto give_up = static_cast<std::size_t>(20 * rate_);
  std::vector<float> recorded;
  while (recorded.size() < give_up) {
    // Each round waits for 50 ms more (2400 samples at 48 kHz), so `from` is always within
    // samples_ when the copy below is made. A stalled or failed stream throws here.
    wait_for_samples(from + recorded.size() + static_cast<std::size_t>(rate_ / 20));
    {
      std::lock_guard lock(mutex_);
      recorded.assign(samples_.begin() + static_cast<std::ptrdiff_t>(from), samples_.end());
    }
    auto sound = loud_span(recorded, quiet);
    // The loop stops once a loud span exists, more than the tail has passed since its last sample,
    // and the minimum length is reached. With no sound it stops only at the 20 s limit.
    if (sound && recorded.size() - sound->last > tail_samples && recorded.size() >= least) break;
  }
  return recorded;
}

std::vector<float> MonitorRecorder::record_sound(const std::function<void()>& action,
                                                 float quiet) const {
  // The count is taken before the action, so a sound that starts at once is still kept.
  std::size_t start = samples().size();
  action();
  return samples_until_quiet(start, quiet);
}

std::chrono::steady_clock::time_point MonitorRecorder::time_of(std::size_t index) const {
  std::lock_guard lock(mutex_);
  auto offset =
      static_cast<double>(static_cast<long long>(index) - static_cast<long long>(anchor_index_));
  return anchor_time_ + std::chrono::microseconds(static_cast<long long>(offset * 1e6 / rate_));
}

void MonitorRecorder::wait_for_samples(std::size_t count, std::chrono::seconds deadline) const {
  auto give_up = std::chrono::steady_clock::now() + deadline;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      // The count is checked before the failure, so samples that came before the stream ended
      // still satisfy the wait. Outside the lock the loop polls every 5 ms.
      if (samples_.size() >= count) return;
      if (!failure_.empty())
        throw std::runtime_error("waiting for " + std::to_string(count) + " samples: " + failure_);
      if (std::chrono::steady_clock::now() > give_up)
        throw std::runtime_error("waiting for " + std::to_string(count) + " samples of " + source_ +
                                 ": only " + std::to_string(samples_.size()) + " came within " +
                                 std::to_string(deadline.count()) + " s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace qb::test
