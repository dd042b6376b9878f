// The whole listening pipeline in the real development host, against a private
// headless PulseAudio server, with a model of tiny.en's dimensions and size (a
// parrot: random encoder weights cost the real compute, the decoder always
// says a sentence with "damn" in it).
//
// BM_SlipToBeep: espeak-ng says "damn" into the microphone again and again,
// with silence between so that every utterance commits. For each slip: from
// the last loud sample of the word on the microphone source to the first loud
// sample of the beep on the speakers' monitor (both times from the recordings'
// latency reports, one clock). It is split, from outside the process, by the
// CPU time of the "quibbet-transcribe" thread (/proc/<pid>/task/<tid>/schedstat,
// polled every millisecond): pacing = word end -> pass start, recognition =
// the pass, output = pass end -> first beep sample (Play request, sound thread,
// server). The parrot speaks on any pass that hears voice, so a pass that began
// before the word ended still reports it; "early" counts those, and the
// "_late_" figures leave them out (what a recogniser that needs the whole word
// would give at best).
// floor_ms: the median, over the slips, of how long after the word's end the
// worker's own pacing rules let the first pass that hears it begin, replayed
// on the same feed (bench/pacing_floor.h); overhead_ms: the median of what each
// slip took beyond that floor and its own pass (capture, queueing, the beep's
// way out, and passes that started later than the rules allowed). From outside
// the process too: feed_to_mic_ms (fed samples on the microphone source
// against when the feeder's stream said they would play), capture_block_ms and
// capture_gap_max_ms (the capture thread's wake-ups while the feed played),
// capture_stream_ms (the program's record stream latency as the server
// reports it) and the sinks' block sizes before and after the run.
//
// With busy = 1 the benchmark also runs one spinning process per CPU it may
// use (normal priority) from before the warm-up to the end: the figures of a
// fully loaded machine. The devhost inherits the environment, so waiting
// policies can be compared from outside (GOMP_SPINCOUNT=0: passive waiting; the
// program's own setting leaves a value already there as it is).
//
// BM_SessionCpu: CPU of the devhost process as a fraction of one core over
// 15 s, with silence into the microphone and with espeak-ng speech looped;
// its memory (VmHWM, VmRSS) at the end.
//
// Run the binary under `taskset -c 0,1` for the 2-core figures.
#include <benchmark/benchmark.h>
#include <pulse/error.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/busy_processes.h"
#include "bench/pacing_floor.h"
#include "bench/percentile.h"
#include "bench/server_clocking.h"
#include "bench/short_run.h"
#include "bench/thread_trace.h"
#include "support/devhost.h"
#include "support/generated_models.h"
#include "support/process_memory.h"
#include "support/process_table.h"
#include "support/pulse_server.h"
#include "support/signal.h"
#include "support/sound_files.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qb::bench::percentile;

constexpr int kRate = qb::test::MonitorRecorder::kRate;
// A word's samples are "loud" above this; espeak-ng peaks near 0.5.
constexpr float kWordLevel = 0.01f;
// The censor tone's fade-in crosses this about 1 ms after it starts.
constexpr float kBeepLevel = 0.05f;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// A model of tiny.en's dimensions and exact file size, written once per run.
const fs::path& tiny_parrot_file() {
  static const fs::path path = [] {
    qb::test::ModelSpec spec;
    spec.dims = qb::test::kTinyDims;
    spec.parrot_words = {"oh", "damn", "it", "is", "so", "cold"};
    spec.exact_size = qb::test::kTinyEnFileSize;
    return qb::test::generate_model("ggml-tiny.en.bin", spec).path;
  }();
  return path;
}

// What espeak-ng says, as 48 kHz mono float, trimmed to its loud part.
std::vector<float> speech_samples(const qb::test::TempDir& dir, const std::string& text) {
  const fs::path wav = dir / "speech.wav";
  const fs::path raw = dir / "speech.f32";
  qb::test::run_tool("espeak-ng -w '" + wav.string() + "' '" + text + "'");
  qb::test::run_tool("sox '" + wav.string() + "' -r 48000 -c 1 -e floating-point -b 32 -t raw '" +
                     raw.string() + "'");
  std::string bytes = qb::test::read_file(raw);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  auto loud = [](float x) { return std::fabs(x) > kWordLevel; };
  auto first = std::find_if(samples.begin(), samples.end(), loud);
  auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
  if (first >= last) throw std::runtime_error("espeak-ng gave no sound");
  return {first, last};
}

// Plays samples into the microphone's feed sink, then silence until it goes
// away, writing whenever the server asks. Small explicit buffers: 40 ms queued
// at most, played from the first 10 ms, refilled 10 ms at a time (with latency
// adjustment the sink clocks no coarser than that). After each write it notes
// when the server says the last sample written will be played. It ends
// promptly also when the server has stopped taking data.
class MicFeeder {
 public:
  MicFeeder(const std::string& server, std::vector<float> samples, bool loop)
      : samples_(std::move(samples)),
        loop_(loop),
        client_(server, "quibbet-bench", "feeding the microphone") {
    pa_threaded_mainloop_lock(client_.loop());
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
    stream_ = pa_stream_new(client_.context(), "speech", &spec, nullptr);
    if (!stream_) client_.fail_locked(stream_, "creating the stream");
    pa_stream_set_state_callback(
        stream_,
        [](pa_stream*, void* m) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(m), 0);
        },
        client_.loop());
    pa_stream_set_write_callback(
        stream_,
        [](pa_stream*, std::size_t bytes, void* self) {
          static_cast<MicFeeder*>(self)->write(bytes);
        },
        this);
    const auto bytes = [&](pa_usec_t us) {
      return static_cast<std::uint32_t>(pa_usec_to_bytes(us, &spec));
    };
    pa_buffer_attr attr{bytes(40000), bytes(40000), bytes(10000), bytes(10000),
                        static_cast<std::uint32_t>(-1)};
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, "mic_feed", &attr, flags, nullptr, nullptr) < 0) {
      client_.fail_locked(stream_, "connecting the stream");
    }
    client_.wait_until_ready(stream_);
    pa_threaded_mainloop_unlock(client_.loop());
  }
  ~MicFeeder() { client_.close(stream_); }
  MicFeeder(const MicFeeder&) = delete;
  MicFeeder& operator=(const MicFeeder&) = delete;

  bool done() const { return done_; }

  // When the server expected sample `index` of the feed (without looping) to
  // be played, by its latency report just after the write that held it.
  std::optional<Clock::time_point> time_of(std::size_t index) const {
    std::lock_guard lock(mutex_);
    auto after = std::ranges::lower_bound(written_, index, {}, &Written::last);
    if (after == written_.end()) return std::nullopt;
    return after->played_at -
           std::chrono::microseconds(static_cast<long long>((after->last - index) * 1e6 / kRate));
  }

 private:
  struct Written {
    std::size_t last;  // index of the last sample written
    Clock::time_point played_at;
  };

  // On the loop's thread: as many samples as the server asks for.
  void write(std::size_t bytes) {
    std::vector<float> chunk(bytes / sizeof(float), 0.0f);
    for (float& x : chunk) {
      if (at_ < samples_.size()) {
        x = samples_[at_++];
        if (at_ == samples_.size() && loop_) at_ = 0;
      }
    }
    if (chunk.empty() || pa_stream_write(stream_, chunk.data(), chunk.size() * sizeof(float),
                                         nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      return;
    }
    total_ += chunk.size();
    if (at_ >= samples_.size()) done_ = true;
    const auto now = Clock::now();
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0) return;
    const auto ahead = std::chrono::microseconds(negative ? 0 : latency);
    std::lock_guard lock(mutex_);
    written_.push_back({total_ - 1, now + ahead});
  }

  std::vector<float> samples_;
  bool loop_;
  std::size_t at_ = 0;     // next sample of samples_ to write
  std::size_t total_ = 0;  // samples written, silence included
  qb::test::PulseLoopClient client_;
  pa_stream* stream_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Written> written_;
  std::atomic<bool> done_{false};
};

// A data folder with the parrot installed as "tiny", the devhost on the private
// server, and a running session.
class RunningSession {
 public:
  explicit RunningSession(const qb::test::PulseServer& server) {
    qb::test::write_file(data_ / "settings.json", R"({"model": "tiny", "beepCooldownMs": 0})");
    fs::create_directories(data_ / "models");
    fs::copy_file(tiny_parrot_file(), data_ / "models" / "ggml-tiny.en.bin");
    host_ = std::make_unique<qb::test::Devhost>(
        data_.path(), std::vector<std::string>{},
        std::vector<std::string>{"PULSE_SERVER=" + server.address()});
    if (!host_->started()) throw std::runtime_error("the devhost did not start");
    host_->listen_events();
    auto answer = host_->invoke("start_session", R"({"name": "bench"})");
    if (answer.status != 200) throw std::runtime_error("start_session: " + answer.body);
  }
  ~RunningSession() { host_->invoke("stop_session"); }
  RunningSession(const RunningSession&) = delete;
  RunningSession& operator=(const RunningSession&) = delete;

  qb::test::Devhost& host() { return *host_; }

  // The first thread named `name` (whisper's own threads inherit the worker's
  // name, so the worker is the first of them).
  int thread_named(const std::string& name) const {
    int found = 0;
    for (const auto& thread : qb::test::process_threads(host_->pid())) {
      if (thread.name == name && (found == 0 || thread.tid < found)) found = thread.tid;
    }
    if (found == 0) throw std::runtime_error("the devhost has no thread " + name);
    return found;
  }

 private:
  qb::test::TempDir data_;
  std::unique_ptr<qb::test::Devhost> host_;
};

// Indexes into the ThreadTrace of a session.
constexpr std::size_t kTranscriber = 0;
constexpr std::size_t kCapture = 1;

double mean(const std::vector<double>& values) {
  if (values.empty()) return NAN;
  return std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

std::string fixed(double value) {
  return std::to_string(static_cast<long long>(std::lround(value)));
}

// What the server, the feed, the capture and the worker did while a warm-up
// word went unanswered: which side stalled.
std::string warm_up_stall(const qb::test::PulseServer& server, const qb::test::MonitorRecorder& mic,
                          std::size_t mic_from, const qb::bench::ThreadTrace& trace,
                          Clock::time_point from, const MicFeeder& feeder) {
  const auto now = Clock::now();
  const auto words = qb::test::loud_stretches(mic.samples(), kWordLevel, kRate / 4, mic_from);
  std::string text = "the feeder " + std::string(feeder.done() ? "played" : "had not played") +
                     " the word; the microphone source carried " + std::to_string(words.size()) +
                     " loud stretches";
  const auto wakes = trace.wake_ups(kCapture);
  const auto after_word = words.empty() ? from : mic.time_of(words.front().last);
  const auto capture_wakes = std::ranges::count_if(wakes, [&](auto t) { return t > after_word; });
  text += "; after it the capture thread was woken " + std::to_string(capture_wakes) + " times";
  std::optional<Clock::time_point> last_wake;
  if (!wakes.empty()) last_wake = wakes.back();
  if (last_wake) text += " (last " + fixed(ms_between(*last_wake, now)) + " ms ago)";
  text += "; the transcriber ran " + std::to_string(trace.busy_runs(kTranscriber, 30ms).size()) +
          " passes, " + fixed(trace.cpu_ms_between(kTranscriber, from, now)) + " ms of CPU";
  if (auto stream = qb::bench::record_stream_latency(server.address(), "Quibbet")) {
    text += "; its record stream: " + std::string(stream->corked ? "corked" : "running") +
            ", buffer " + fixed(stream->buffer_ms) + " ms, source " + fixed(stream->source_ms) +
            " ms";
  } else {
    text += "; the server lists no record stream of the program (or did not answer)";
  }
  for (const auto& [name, latency] : qb::bench::device_latencies(server.address())) {
    text += "; " + name + " renders " + fixed(latency.configured_ms) + " ms blocks";
  }
  return text;
}

struct SlipTiming {
  std::size_t word;  // index among the measured feed's words
  double latency_ms;
  double pacing_ms;
  double recognition_ms;
  double output_ms;
  double event_to_beep_ms;  // qb://slip arrival on the event stream -> first beep sample
};

void slip_to_beep(benchmark::State& state, std::size_t slips, bool busy) {
  qb::test::PulseServer server;
  qb::test::TempDir scratch;
  const std::vector<float> word = speech_samples(scratch, "damn");
  // The machine's own load before this benchmark adds any (1-minute average).
  double load_before = NAN;
  std::ifstream("/proc/loadavg") >> load_before;
  state.counters["loadavg_before"] = load_before;
  state.counters["nproc"] = double(sysconf(_SC_NPROCESSORS_ONLN));
  state.counters["cpus_allowed"] = double(qb::bench::allowed_cpu_count());
  state.counters["busy_procs"] = busy ? double(qb::bench::allowed_cpu_count()) : 0.0;
  RunningSession session(server);
  // Bounded well past the warm-up's 90 s and the slips' ~4 s each.
  std::optional<qb::bench::BusyProcesses> load;
  if (busy) load.emplace(std::chrono::seconds(120 + 5 * slips));
  qb::bench::ThreadTrace trace(session.host().pid(), {session.thread_named("quibbet-transcr"),
                                                      session.thread_named("quibbet-pa-in")});
  qb::test::MonitorRecorder mic(server.address(), "mic");
  qb::test::MonitorRecorder speakers(server.address());
  const std::size_t mic_from = mic.samples().size();
  const std::size_t speakers_from = speakers.samples().size();
  const auto clocking_before = qb::bench::device_latencies(server.address());

  // The first pass of a session covers the model's whole context: say one
  // word and wait for its utterance to commit before the measured ones. When
  // it never does, that is this run's figure.
  std::vector<float> warm_up(kRate, 0.0f);
  warm_up.insert(warm_up.end(), word.begin(), word.end());
  warm_up.resize(warm_up.size() + 2 * kRate, 0.0f);
  {
    const auto warm_up_start = Clock::now();
    MicFeeder feeder(server.address(), warm_up, false);
    try {
      session.host().wait_for_events(
          [](const std::vector<qb::test::ServerEvent>& events) {
            return std::ranges::any_of(events, [](const auto& e) {
              return e.name == "qb://transcript" &&
                     e.data.find("\"committed\":[") != std::string::npos;
            });
          },
          90s, "the warm-up word's line to commit");
    } catch (const qb::test::WaitTimedOut& timed_out) {
      const std::string stall = warm_up_stall(server, mic, mic_from, trace, warm_up_start, feeder);
      std::fprintf(stderr, "BM_SlipToBeep: %s: %s\n", timed_out.what(), stall.c_str());
      state.counters["warm_up_failed"] = 1;
      state.SkipWithError((std::string(timed_out.what()) + ": " + stall).c_str());
      return;
    }
    qb::test::wait_until([&] { return feeder.done(); }, 90s, "the warm-up feed to be played");
  }
  // Gaps of 2.4-3.9 s: the commit needs about 1.2 s of silence, and the
  // spread puts the word at every phase of the worker's pass rhythm.
  std::mt19937 random(5);
  std::uniform_int_distribution<int> gap_ms(2400, 3900);
  std::vector<float> feed;
  std::vector<qb::bench::FedWord> fed_words;
  for (std::size_t i = 0; i < slips; ++i) {
    feed.resize(feed.size() + std::size_t(gap_ms(random)) * kRate / 1000, 0.0f);
    fed_words.push_back({feed.size(), feed.size() + word.size() - 1});
    feed.insert(feed.end(), word.begin(), word.end());
  }
  feed.resize(feed.size() + 3 * kRate, 0.0f);
  std::vector<double> feed_to_mic;
  std::optional<qb::bench::RecordStreamLatency> capture_stream;
  {
    MicFeeder feeder(server.address(), feed, false);
    const auto feed_length = std::chrono::milliseconds(feed.size() * 1000 / kRate);
    // The program's record stream as the server reports it, halfway through.
    qb::test::wait_until(
        [&] { return feeder.time_of(feed.size() / 2).has_value() || feeder.done(); },
        feed_length + 90s, "half the feed to be written");
    capture_stream = qb::bench::record_stream_latency(server.address(), "Quibbet");
    qb::test::wait_until([&] { return feeder.done(); }, feed_length + 90s, "the feed to be played");
    // The last beep's tail on the speakers.
    speakers.wait_for_samples(speakers.samples().size() + kRate / 2);
    const auto heard_now = mic.samples();
    const auto heard_words = qb::test::loud_stretches(heard_now, kWordLevel, kRate / 4, mic_from);
    if (heard_words.size() == slips + 1) {
      for (std::size_t i = 0; i < slips; ++i) {
        if (auto fed_at = feeder.time_of(fed_words[i].first)) {
          feed_to_mic.push_back(ms_between(*fed_at, mic.time_of(heard_words[i + 1].first)));
        }
      }
    }
  }
  const auto clocking_after = qb::bench::device_latencies(server.address());

  load.reset();
  const std::vector<float> heard = mic.samples();
  const std::vector<float> played = speakers.samples();
  const auto words = qb::test::loud_stretches(heard, kWordLevel, kRate / 4, mic_from);
  const auto beeps = qb::test::loud_stretches(played, kBeepLevel, kRate / 4, speakers_from);
  const auto passes = trace.busy_runs(kTranscriber, 30ms);
  const auto events = session.host().events();
  const auto slip_events = std::count_if(events.begin(), events.end(),
                                         [](const auto& e) { return e.name == "qb://slip"; });
  state.counters["words"] = double(words.size());  // the warm-up word and the slips'
  if (words.size() < slips + 1) {
    state.SkipWithError(("heard " + std::to_string(words.size()) + " words").c_str());
    return;
  }

  if (std::getenv("QB_BENCH_TRACE")) {
    const auto origin = mic.time_of(words[0].first);
    for (const auto& w : words) {
      std::fprintf(stderr, "word %8.0f .. %8.0f\n", ms_between(origin, mic.time_of(w.first)),
                   ms_between(origin, mic.time_of(w.last)));
    }
    for (const auto& b : beeps) {
      std::fprintf(stderr, "beep %8.0f\n", ms_between(origin, speakers.time_of(b.first)));
    }
    for (const auto& e : events) {
      if (e.name == "qb://slip")
        std::fprintf(stderr, "slip %8.0f\n", ms_between(origin, e.arrived));
    }
    for (const auto& p : passes) {
      std::fprintf(stderr, "pass %8.0f .. %8.0f (%.0f)\n", ms_between(origin, p.start),
                   ms_between(origin, p.end), ms_between(p.start, p.end));
    }
  }
  // Each beep belongs to the pass that started last before it, and that pass
  // to the last word whose sound had begun when it started. The first word
  // warms up (its pass covers the model's whole context); a word whose
  // audio joined another's utterance gets no slip of its own ("missed").
  std::vector<SlipTiming> timings;
  std::optional<double> warm_up_ms;
  std::vector<bool> timed(words.size(), false);
  for (const qb::test::Span& b : beeps) {
    const auto beep = speakers.time_of(b.first);
    std::optional<qb::bench::ThreadTrace::Run> pass;
    // (The recordings' times come from latency reports and may run a few ms
    // early against this process's clock, so the pass is the last to start
    // before the beep rather than the last to end.)
    for (const auto& run : passes) {
      if (run.start < beep) pass = run;
    }
    if (!pass) continue;
    std::optional<std::size_t> heard_word;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (mic.time_of(words[i].first) < pass->start) heard_word = i;
    }
    if (!heard_word || timed[*heard_word]) continue;
    // The slip event the pump announced just after its Play request.
    std::optional<Clock::time_point> slip_arrived;
    for (const auto& e : events) {
      if (e.name != "qb://slip") continue;
      if (!slip_arrived ||
          std::fabs(ms_between(e.arrived, beep)) < std::fabs(ms_between(*slip_arrived, beep))) {
        slip_arrived = e.arrived;
      }
    }
    if (!slip_arrived) continue;
    const double event_to_beep = ms_between(*slip_arrived, beep);
    // A commit pass may follow the reporting pass at once; the pass ended
    // when its slip came out.
    pass->end = std::min(pass->end, *slip_arrived);
    timed[*heard_word] = true;
    const auto end = mic.time_of(words[*heard_word].last);
    if (*heard_word == 0) {
      warm_up_ms = ms_between(end, beep);
      continue;
    }
    timings.push_back({*heard_word - 1, ms_between(end, beep), ms_between(end, pass->start),
                       ms_between(pass->start, pass->end), ms_between(pass->end, beep),
                       event_to_beep});
  }
  const auto missed = std::size_t(std::count(timed.begin() + 1, timed.end(), false));
  if (timings.empty()) {
    state.SkipWithError("no slip was timed");
    return;
  }

  auto column = [&](double SlipTiming::*field, bool late_only) {
    std::vector<double> values;
    for (const auto& t : timings) {
      if (!late_only || t.pacing_ms >= 0) values.push_back(t.*field);
    }
    return values;
  };
  const auto latency = column(&SlipTiming::latency_ms, false);
  const auto late = column(&SlipTiming::latency_ms, true);
  const double pacing = mean(column(&SlipTiming::pacing_ms, false));
  const double recognition = mean(column(&SlipTiming::recognition_ms, false));
  const double output = mean(column(&SlipTiming::output_ms, false));
  const double total = mean(latency);

  // The floor the worker's pacing leaves for each word of this feed, with
  // passes as long as this run's, and what each slip took beyond it and its
  // pass. The first word is left out: the worker's rhythm before it depends on
  // how the warm-up went, which the replay does not know.
  const double recognition_median = percentile(column(&SlipTiming::recognition_ms, false), 0.5);
  auto floors = qb::bench::pacing_floor_ms(feed, kRate, fed_words, recognition_median);
  if (!floors.empty()) floors.front().reset();
  std::vector<double> floor_values;
  std::vector<double> overhead;
  for (const auto& t : timings) {
    if (!floors[t.word]) continue;
    floor_values.push_back(*floors[t.word]);
    overhead.push_back(t.latency_ms - *floors[t.word] - t.recognition_ms);
  }

  // Gaps between the capture thread's wake-ups while the feed played.
  std::vector<double> capture_gaps;
  {
    const auto from = mic.time_of(words[1].first);
    const auto to = mic.time_of(words.back().last);
    const auto wakes = trace.wake_ups(kCapture);
    for (std::size_t i = 1; i < wakes.size(); ++i) {
      if (wakes[i - 1] >= from && wakes[i] <= to) {
        capture_gaps.push_back(ms_between(wakes[i - 1], wakes[i]));
      }
    }
  }

  state.SetIterationTime(percentile(latency, 0.5) / 1000.0);
  state.counters["slips"] = double(timings.size());
  state.counters["missed"] = double(missed);
  state.counters["slip_events"] = double(slip_events);
  state.counters["median_ms"] = percentile(latency, 0.5);
  state.counters["p95_ms"] = percentile(latency, 0.95);
  state.counters["max_ms"] = percentile(latency, 1.0);
  state.counters["mean_ms"] = total;
  state.counters["floor_ms"] = percentile(floor_values, 0.5);
  state.counters["overhead_ms"] = percentile(overhead, 0.5);
  state.counters["early"] = double(timings.size() - late.size());
  state.counters["late_median_ms"] = percentile(late, 0.5);
  state.counters["late_p95_ms"] = percentile(late, 0.95);
  state.counters["pacing_ms"] = pacing;
  state.counters["recognition_ms"] = recognition;
  state.counters["output_ms"] = output;
  state.counters["pacing_pct"] = 100.0 * pacing / total;
  state.counters["recognition_pct"] = 100.0 * recognition / total;
  state.counters["output_pct"] = 100.0 * output / total;
  state.counters["event_to_beep_ms"] =
      percentile(column(&SlipTiming::event_to_beep_ms, false), 0.5);
  state.counters["recognition_p95_ms"] =
      percentile(column(&SlipTiming::recognition_ms, false), 0.95);
  state.counters["warm_up_ms"] = warm_up_ms.value_or(NAN);
  // From outside the process: the feed's samples on the microphone source
  // against when the feeder's stream said they would play; the capture's
  // deliveries; the program's record stream and the sinks' blocks as the
  // server reported them.
  state.counters["feed_to_mic_ms"] = percentile(feed_to_mic, 0.5);
  state.counters["capture_block_ms"] = percentile(capture_gaps, 0.5);
  state.counters["capture_gap_max_ms"] = percentile(capture_gaps, 1.0);
  if (capture_stream) {
    state.counters["capture_stream_ms"] = capture_stream->buffer_ms + capture_stream->source_ms;
  }
  auto block_of = [](const std::map<std::string, qb::bench::DeviceLatency>& all,
                     const std::string& name) {
    const auto found = all.find(name);
    return found == all.end() ? NAN : found->second.configured_ms;
  };
  state.counters["speakers_block_ms"] = block_of(clocking_before, "speakers");
  state.counters["speakers_block_end_ms"] = block_of(clocking_after, "speakers");
  state.counters["mic_feed_block_ms"] = block_of(clocking_before, "mic_feed");
  state.counters["mic_feed_block_end_ms"] = block_of(clocking_after, "mic_feed");
}

// Arg 0: slips measured (after one warm-up utterance, whose first pass covers
// the model's whole context). Arg 1: 1 = one busy process per allowed CPU.
// Whatever stops a run (a warm-up that never commits, a server that stops
// answering) is its reported error, and every process it started is stopped
// on the way out.
void BM_SlipToBeep(benchmark::State& state) {
  const auto slips =
      qb::bench::short_run() ? std::size_t{1} : static_cast<std::size_t>(state.range(0));
  const bool busy = state.range(1) == 1;
  for (auto _ : state) {
    try {
      slip_to_beep(state, slips, busy);
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
    }
  }
}
BENCHMARK(BM_SlipToBeep)
    ->ArgNames({"slips", "busy"})
    ->Args({24, 0})
    ->Args({24, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

struct ProcessCpu {
  double ticks = 0;  // utime + stime, in clock ticks
  Clock::time_point at;
};

ProcessCpu process_cpu(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::vector<std::string> fields{std::istream_iterator<std::string>(rest), {}};
  // state is field 3 of the whole line; utime and stime are fields 14 and 15.
  return {std::stod(fields[11]) + std::stod(fields[12]), Clock::now()};
}

void session_cpu(benchmark::State& state, bool speech) {
  qb::test::PulseServer server;
  qb::test::TempDir scratch;
  std::vector<float> feed;
  if (speech) {
    feed = speech_samples(scratch,
                          "Well I told him the whole thing was a damn mess from the start, and "
                          "he said it was not his problem, so we went on with the plan anyway.");
    feed.resize(feed.size() + kRate / 4, 0.0f);
  }
  RunningSession session(server);
  const int pid = session.host().pid();
  std::optional<MicFeeder> feeder;
  if (speech) feeder.emplace(server.address(), feed, true);
  std::this_thread::sleep_for(5s);  // past the first pass over the whole context
  const ProcessCpu before = process_cpu(pid);
  std::this_thread::sleep_for(qb::bench::short_run() ? 1s : 15s);
  const ProcessCpu after = process_cpu(pid);
  const double seconds = std::chrono::duration<double>(after.at - before.at).count();
  const double cores = (after.ticks - before.ticks) / double(sysconf(_SC_CLK_TCK)) / seconds;
  state.SetIterationTime(seconds);
  state.counters["cpu_cores"] = cores;
  state.counters["hwm_MiB"] = qb::test::status_kib("VmHWM", pid) / 1024.0;
  state.counters["rss_MiB"] = qb::test::status_kib("VmRSS", pid) / 1024.0;
  const auto events = session.host().events();
  state.counters["transcripts"] = double(std::count_if(
      events.begin(), events.end(), [](const auto& e) { return e.name == "qb://transcript"; }));
}

// Arg 0: 0 = silence into the microphone, 1 = espeak-ng speech looped.
void BM_SessionCpu(benchmark::State& state) {
  const bool speech = state.range(0) == 1;
  for (auto _ : state) {
    try {
      session_cpu(state, speech);
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
    }
  }
}
BENCHMARK(BM_SessionCpu)
    ->ArgNames({"speech"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
