#include "support/pulse_server.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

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
  folder_ = "/tmp/qbp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  address_ = "unix:" + folder_.string() + "/native";
  start();
}

void PulseServer::start() {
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
  pactl("load-module module-remap-source source_name=" + name +
        " master=mic_feed.monitor source_properties=device.description=" + description);
}

void PulseServer::signal(int number) const {
  std::ifstream pid_file(folder_ / "pid");
  pid_t pid = 0;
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

void PulseServer::say(const std::string& words) const {
  const std::filesystem::path wav = folder_ / "speech.wav";
  run_tool("espeak-ng -w '" + wav.string() + "' '" + words + "'");
  play(wav);
}

MonitorRecorder::MonitorRecorder(const std::string& server, const std::string& source, int rate)
    : server_(server), source_(source), rate_(rate) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(rate_), 1};
  pa_buffer_attr attr{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                      static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                      static_cast<std::uint32_t>(pa_usec_to_bytes(5000, &spec))};
  int error = 0;
  stream_ = pa_simple_new(server_.c_str(), "quibbet-test", PA_STREAM_RECORD, source_.c_str(),
                          "monitor", &spec, nullptr, &attr, &error);
  if (!stream_) throw std::runtime_error(std::string("pa_simple_new: ") + pa_strerror(error));
  thread_ = std::thread([this] { run(); });
  try {
    wait_for_samples(static_cast<std::size_t>(rate_ / 10));
  } catch (...) {
    stopping_ = true;
    thread_.join();
    pa_simple_free(stream_);
    throw;
  }
}

MonitorRecorder::~MonitorRecorder() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (stream_) pa_simple_free(stream_);
}

void MonitorRecorder::run() {
  std::vector<float> block(static_cast<std::size_t>(rate_ / 200));  // 5 ms
  while (!stopping_) {
    int error = 0;
    if (pa_simple_read(stream_, block.data(), block.size() * sizeof(float), &error) < 0) {
      std::lock_guard lock(mutex_);
      failure_ = std::string("the recording of ") + source_ + " ended: " + pa_strerror(error);
      return;
    }
    auto now = std::chrono::steady_clock::now();
    pa_usec_t latency = pa_simple_get_latency(stream_, &error);
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), block.begin(), block.end());
    // The last sample read reached the source `latency` ago.
    anchor_index_ = samples_.size() - 1;
    anchor_time_ = now - std::chrono::microseconds(latency);
  }
}

std::vector<float> MonitorRecorder::samples() const {
  std::lock_guard lock(mutex_);
  return samples_;
}

std::vector<float> MonitorRecorder::samples_until_quiet(std::size_t from, float quiet,
                                                        double at_least, double tail) const {
  const auto tail_samples = static_cast<std::size_t>(tail * rate_);
  const auto least = static_cast<std::size_t>(at_least * rate_);
  const auto give_up = static_cast<std::size_t>(20 * rate_);
  std::vector<float> recorded;
  while (recorded.size() < give_up) {
    wait_for_samples(from + recorded.size() + static_cast<std::size_t>(rate_ / 20));
    {
      std::lock_guard lock(mutex_);
      recorded.assign(samples_.begin() + static_cast<std::ptrdiff_t>(from), samples_.end());
    }
    auto sound = loud_span(recorded, quiet);
    if (sound && recorded.size() - sound->last > tail_samples && recorded.size() >= least) break;
  }
  return recorded;
}

std::vector<float> MonitorRecorder::record_sound(const std::function<void()>& action,
                                                 float quiet) const {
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
