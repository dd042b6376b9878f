// A private headless PulseAudio server for one test (tests/servers/pulse-server.sh),
// so what a test records on the speakers' monitor is only its own sound.
// Speakers: the null sink "speakers" (default), recorded from "speakers.monitor".
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/pulse_loop_client.h"

namespace qb::test {

class PulseServer {
 public:
  enum class Devices { kSpeakersAndMicrophone, kNone };
  explicit PulseServer(Devices devices = Devices::kSpeakersAndMicrophone);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // "unix:<folder>/native", for PULSE_SERVER or the layer's options.
  const std::string& address() const { return address_; }
  // Runs pactl against this server; throws when it fails.
  void pactl(const std::string& arguments) const;
  // Runs pactl against this server; its standard output.
  std::string pactl_output(const std::string& arguments) const;
  // Plays espeak-ng saying `words` into the microphone; returns once it has
  // been played.
  void say(const std::string& words) const;
  // Plays a WAV file into the microphone, or (`device` "speakers") on the speakers.
  void play(const std::filesystem::path& wav, const std::string& device = "mic_feed") const;

  // The index of the record stream that client `application` has on the
  // server; -1 when it has none.
  int record_stream_of(const std::string& application) const;
  // Kills a record stream as the server's own command line does (pactl has
  // no such command): its client sees "Entity killed".
  void kill_record_stream(int index) const;
  // Adds a second ordinary microphone, `name`, fed like the first one.
  void add_microphone(const std::string& name, const std::string& description) const;

  // Sends the server process a signal (SIGSTOP, SIGCONT, SIGKILL).
  void signal(int number) const;
  // Starts a new server at the same socket, after the old one is gone.
  void start_again();

 private:
  void start();
  Devices devices_;
  std::filesystem::path folder_;
  std::string address_;
};

// Holds the server stopped (SIGSTOP) for its lifetime; it answers nothing
// until this goes away (SIGCONT), also when a test fails on the way.
class ServerPause {
 public:
  explicit ServerPause(const PulseServer& server);
  ~ServerPause();
  ServerPause(const ServerPause&) = delete;
  ServerPause& operator=(const ServerPause&) = delete;

 private:
  const PulseServer& server_;
};

// Holds a source suspended (`pactl suspend-source NAME 1`) for its lifetime:
// its record streams get no data, with no error. Resumed when this goes away.
class SourceSuspension {
 public:
  SourceSuspension(const PulseServer& server, std::string source = "mic");
  ~SourceSuspension();
  SourceSuspension(const SourceSuspension&) = delete;
  SourceSuspension& operator=(const SourceSuspension&) = delete;

 private:
  const PulseServer& server_;
  std::string source_;
};

// Records a source (mono float, at 48 kHz unless asked otherwise) on a thread
// of its own, in fragments of 5 ms. Each sample's time comes from the latency
// the server reports when its fragment arrives (a monitor's is negative: the
// sink renders ahead of playing), on this process's steady clock. It ends
// promptly also when the server has stopped sending.
class MonitorRecorder {
 public:
  static constexpr int kRate = 48000;
  MonitorRecorder(const std::string& server, const std::string& source = "speakers.monitor",
                  int rate = kRate);
  ~MonitorRecorder();
  MonitorRecorder(const MonitorRecorder&) = delete;
  MonitorRecorder& operator=(const MonitorRecorder&) = delete;

  int rate() const { return rate_; }

  // Everything recorded so far.
  std::vector<float> samples() const;
  // The steady-clock time at which sample `index` reached the source.
  std::chrono::steady_clock::time_point time_of(std::size_t index) const;
  // Waits until at least `count` samples are there; throws when they have not
  // come within `deadline` or the recording has ended.
  void wait_for_samples(std::size_t count,
                        std::chrono::seconds deadline = std::chrono::seconds(60)) const;
  // What was recorded from sample `from` on, once a sound has come and gone
  // there: `tail` seconds without a sample above `quiet` after the last louder
  // one, and at least `at_least` seconds in all. However late a busy machine
  // plays a sound, or however long it pauses it, all of it is in the answer;
  // when no sound comes, what 20 s brought.
  std::vector<float> samples_until_quiet(std::size_t from, float quiet = 0.002f,
                                         double at_least = 0.0, double tail = 0.5) const;
  // What was recorded while `action` ran and until its sound had come and gone.
  std::vector<float> record_sound(const std::function<void()>& action, float quiet = 0.002f) const;

 private:
  void read_fragments();

  std::string server_;
  std::string source_;
  int rate_;
  PulseLoopClient client_;
  ::pa_stream* stream_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<float> samples_;
  // A reference point: sample `anchor_index_` reached the source at `anchor_time_`.
  std::size_t anchor_index_ = 0;
  std::chrono::steady_clock::time_point anchor_time_;
  std::string failure_;  // why the recording ended, under mutex_
};

}  // namespace qb::test
