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
#include <pulse/simple.h>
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
#include "bench/percentile.h"
#include "bench/short_run.h"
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

// Plays samples into the microphone's feed sink on a thread of its own, then
// silence until it goes away.
class MicFeeder {
 public:
  MicFeeder(const std::string& server, std::vector<float> samples, bool loop)
      : samples_(std::move(samples)), loop_(loop) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
    const auto bytes = [&](pa_usec_t us) {
      return static_cast<std::uint32_t>(pa_usec_to_bytes(us, &spec));
    };
    const auto none = static_cast<std::uint32_t>(-1);
    pa_buffer_attr attr{none, bytes(40000), none, none, none};
    int error = 0;
    stream_ = pa_simple_new(server.c_str(), "quibbet-bench", PA_STREAM_PLAYBACK, "mic_feed",
                            "speech", &spec, nullptr, &attr, &error);
    if (!stream_) throw std::runtime_error(std::string("pa_simple_new: ") + pa_strerror(error));
    thread_ = std::thread([this] { run(); });
  }
  ~MicFeeder() {
    stopping_ = true;
    thread_.join();
    pa_simple_free(stream_);
  }
  bool done() const { return done_; }

 private:
  void run() {
    constexpr std::size_t kChunk = kRate / 100;  // 10 ms
    const std::vector<float> silence(kChunk, 0.0f);
    std::size_t at = 0;
    while (!stopping_) {
      const float* data = silence.data();
      std::size_t count = kChunk;
      if (at < samples_.size()) {
        data = samples_.data() + at;
        count = std::min(kChunk, samples_.size() - at);
        at += count;
        if (at == samples_.size() && loop_) at = 0;
      } else {
        done_ = true;
      }
      int error = 0;
      if (pa_simple_write(stream_, data, count * sizeof(float), &error) < 0) return;
    }
  }

  std::vector<float> samples_;
  bool loop_;
  pa_simple* stream_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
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

  qb::test::Devhost& host() { return *host_; }

  // The worker thread (whisper's own threads inherit its name, so the first one).
  int transcriber_tid() const {
    int found = 0;
    for (const auto& thread : qb::test::process_threads(host_->pid())) {
      if (thread.name == "quibbet-transcr" && (found == 0 || thread.tid < found))
        found = thread.tid;
    }
    if (found == 0) throw std::runtime_error("no quibbet-transcribe thread");
    return found;
  }

 private:
  qb::test::TempDir data_;
  std::unique_ptr<qb::test::Devhost> host_;
};

// The CPU time of one thread, sampled every millisecond.
class ThreadCpuTrace {
 public:
  struct Sample {
    Clock::time_point at;
    std::int64_t run_ns;
  };
  ThreadCpuTrace(int pid, int tid)
      : path_("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat") {
    thread_ = std::thread([this] {
      while (!stopping_) {
        std::ifstream file(path_);
        std::int64_t run_ns = 0;
        if (!(file >> run_ns)) return;
        auto now = Clock::now();
        {
          std::lock_guard lock(mutex_);
          samples_.push_back({now, run_ns});
        }
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~ThreadCpuTrace() {
    stopping_ = true;
    thread_.join();
  }

  struct Run {
    Clock::time_point start;
    Clock::time_point end;
  };
  // Spans where the thread was mostly on a CPU, at least `shortest` long.
  std::vector<Run> busy_runs(std::chrono::milliseconds shortest) const {
    std::lock_guard lock(mutex_);
    std::vector<Run> runs;
    std::optional<Run> current;
    for (std::size_t i = 1; i < samples_.size(); ++i) {
      const auto& a = samples_[i - 1];
      const auto& b = samples_[i];
      const auto ran = std::chrono::nanoseconds(b.run_ns - a.run_ns);
      const bool busy = ran * 2 > (b.at - a.at);
      if (busy) {
        if (!current) current = Run{b.at - ran, b.at};
        current->end = a.at + ran;
      } else if (current && b.at - current->end > 100ms) {
        if (current->end - current->start >= shortest) runs.push_back(*current);
        current.reset();
      }
    }
    if (current && current->end - current->start >= shortest) runs.push_back(*current);
    return runs;
  }

 private:
  std::string path_;
  mutable std::mutex mutex_;
  std::vector<Sample> samples_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

double mean(const std::vector<double>& values) {
  if (values.empty()) return NAN;
  return std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

struct SlipTiming {
  double latency_ms;
  double pacing_ms;
  double recognition_ms;
  double output_ms;
  double event_to_beep_ms;  // qb://slip arrival on the event stream -> first beep sample
};

// Arg 0: slips measured (after one warm-up utterance, whose first pass covers
// the model's whole context). Arg 1: 1 = one busy process per allowed CPU.
void BM_SlipToBeep(benchmark::State& state) {
  const auto slips =
      qb::bench::short_run() ? std::size_t{1} : static_cast<std::size_t>(state.range(0));
  const bool busy = state.range(1) == 1;
  for (auto _ : state) {
    qb::test::PulseServer server;
    qb::test::TempDir scratch;
    const std::vector<float> word = speech_samples(scratch, "damn");
    // The machine's own load before this benchmark adds any (1-minute average).
    double load_before = NAN;
    std::ifstream("/proc/loadavg") >> load_before;
    RunningSession session(server);
    // Bounded well past the warm-up's 90 s and the slips' ~4 s each.
    std::optional<qb::bench::BusyProcesses> load;
    if (busy) load.emplace(std::chrono::seconds(120 + 5 * slips));
    ThreadCpuTrace trace(session.host().pid(), session.transcriber_tid());
    qb::test::MonitorRecorder mic(server.address(), "mic");
    qb::test::MonitorRecorder speakers(server.address());
    const std::size_t mic_from = mic.samples().size();
    const std::size_t speakers_from = speakers.samples().size();

    // The first pass of a session covers the model's whole context: say one
    // word and wait for its utterance to commit before the measured ones.
    std::vector<float> warm_up(kRate, 0.0f);
    warm_up.insert(warm_up.end(), word.begin(), word.end());
    warm_up.resize(warm_up.size() + 2 * kRate, 0.0f);
    {
      MicFeeder feeder(server.address(), warm_up, false);
      session.host().wait_for_events(
          [](const std::vector<qb::test::ServerEvent>& events) {
            return std::ranges::any_of(events, [](const auto& e) {
              return e.name == "qb://transcript" &&
                     e.data.find("\"committed\":[") != std::string::npos;
            });
          },
          90s, "the warm-up word's line to commit");
      qb::test::wait_until([&] { return feeder.done(); }, 90s, "the warm-up feed to be played");
    }
    // Gaps of 2.4-3.9 s: the commit needs about 1.2 s of silence, and the
    // spread puts the word at every phase of the worker's pass rhythm.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> gap_ms(2400, 3900);
    std::vector<float> feed;
    for (std::size_t i = 0; i < slips; ++i) {
      feed.resize(feed.size() + std::size_t(gap_ms(random)) * kRate / 1000, 0.0f);
      feed.insert(feed.end(), word.begin(), word.end());
    }
    feed.resize(feed.size() + 3 * kRate, 0.0f);
    {
      MicFeeder feeder(server.address(), feed, false);
      const auto feed_length = std::chrono::milliseconds(feed.size() * 1000 / kRate);
      qb::test::wait_until([&] { return feeder.done(); }, feed_length + 90s,
                           "the feed to be played");
    }
    // The last beep's tail on the speakers.
    speakers.wait_for_samples(speakers.samples().size() + kRate / 2);

    load.reset();
    const std::vector<float> heard = mic.samples();
    const std::vector<float> played = speakers.samples();
    const auto words = qb::test::loud_stretches(heard, kWordLevel, kRate / 4, mic_from);
    const auto beeps = qb::test::loud_stretches(played, kBeepLevel, kRate / 4, speakers_from);
    const auto passes = trace.busy_runs(30ms);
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
      std::optional<ThreadCpuTrace::Run> pass;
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
      timings.push_back({ms_between(end, beep), ms_between(end, pass->start),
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
    state.SetIterationTime(percentile(latency, 0.5) / 1000.0);
    state.counters["slips"] = double(timings.size());
    state.counters["missed"] = double(missed);
    state.counters["slip_events"] = double(slip_events);
    state.counters["median_ms"] = percentile(latency, 0.5);
    state.counters["p95_ms"] = percentile(latency, 0.95);
    state.counters["max_ms"] = percentile(latency, 1.0);
    state.counters["mean_ms"] = total;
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
    state.counters["nproc"] = double(sysconf(_SC_NPROCESSORS_ONLN));
    state.counters["cpus_allowed"] = double(qb::bench::allowed_cpu_count());
    state.counters["busy_procs"] = busy ? double(qb::bench::allowed_cpu_count()) : 0.0;
    state.counters["loadavg_before"] = load_before;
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

// Arg 0: 0 = silence into the microphone, 1 = espeak-ng speech looped.
void BM_SessionCpu(benchmark::State& state) {
  const bool speech = state.range(0) == 1;
  for (auto _ : state) {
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
}
BENCHMARK(BM_SessionCpu)
    ->ArgNames({"speech"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
