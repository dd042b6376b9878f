// Figures of the window program (a benchmark, not a test): start to the first
// view painted, the memory of its three processes at rest, their CPU use over
// 60 s idle on the live view and with a silent session, and the round trip of
// a command from the page.
//   quibbet_window_bench [seconds per CPU window, default 60]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentile.h"
#include "support/process_table.h"
#include "support/pulse_server.h"
#include "support/sparse_model.h"
#include "support/temp_dir.h"
#include "window/window_program_driver.h"

namespace qb::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using bench::percentile;

struct Process {
  int pid;
  std::string name;
};

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The UI process and the WebKit processes it started (through a sandbox
// launcher, so they may be grandchildren).
std::vector<Process> program_processes(int ui_pid) {
  const std::vector<ProcessEntry> all = running_processes();
  std::vector<Process> found{{ui_pid, "UI"}};
  std::vector<int> family{ui_pid};
  for (std::size_t i = 0; i < family.size(); ++i) {
    for (const auto& entry : all) {
      if (entry.parent != family[i]) continue;
      family.push_back(entry.pid);
      if (entry.name.find("WebKitWebProc") != std::string::npos)
        found.push_back({entry.pid, "web"});
      if (entry.name.find("WebKitNetwork") != std::string::npos) {
        found.push_back({entry.pid, "network"});
      }
    }
  }
  return found;
}

long pss_kib(int pid) {
  std::istringstream lines(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("Pss:")) return std::atol(line.c_str() + 4);
  }
  return -1;
}

// User plus system time in clock ticks.
long cpu_ticks(int pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

void print_cpu(const std::vector<Process>& processes, int seconds, const char* what) {
  std::vector<long> before;
  for (const auto& p : processes) before.push_back(cpu_ticks(p.pid));
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (std::size_t i = 0; i < processes.size(); ++i) {
    double used = (cpu_ticks(processes[i].pid) - before[i]) / ticks;
    std::printf("cpu %-28s %-8s %6.2f %% of one core over %d s\n", what, processes[i].name.c_str(),
                100.0 * used / seconds, seconds);
  }
}

int run(int seconds) {
  TempDir dir;
  PulseServer server;
  std::filesystem::path data = dir / "data";
  install_sparse_model(data);
  write_file(dir / "script.json", R"([["quiet"]])");

  x_session();
  auto spawned = std::chrono::system_clock::now();
  WindowProgram program(data, server.address(),
                        {"--recognition-script", (dir / "script.json").string()});
  program.wait_until_booted();
  // The page's clock: first contentful paint since its time origin (epoch ms).
  json paint = program.page().execute_async(
      "const done = arguments[0];"
      "const look = () => { const p = performance.getEntriesByName('first-contentful-paint')[0];"
      "  if (p) done(performance.timeOrigin + p.startTime); else setTimeout(look, 20); };"
      "look();");
  double spawn_ms = std::chrono::duration<double, std::milli>(spawned.time_since_epoch()).count();
  std::printf("cores %u\n", std::thread::hardware_concurrency());
  std::printf("start to first view painted: %.0f ms\n", paint.get<double>() - spawn_ms);

  // The page's clock is coarse (whole milliseconds): each figure is the mean
  // of 20 calls one after the other.
  std::vector<double> round_trips;
  for (int i = 0; i < 50; ++i) {
    json took = program.page().execute_async(
        "const done = arguments[0]; const t = performance.now();"
        "(async () => { for (let i = 0; i < 20; ++i) await "
        "window.webkit.messageHandlers.quibbet.postMessage({op: 'invoke', command: 'sounds', "
        "args: {}}); done((performance.now() - t) / 20); })();");
    round_trips.push_back(took.get<double>());
  }
  std::printf("invoke round trip (sounds; 50 runs of 20 calls): median %.2f ms, p99 %.2f ms\n",
              percentile(round_trips, 0.5), percentile(round_trips, 0.99));

  auto processes = program_processes(program.process().pid());
  // At rest: the view painted and nothing asked of it for a while.
  std::this_thread::sleep_for(5s);
  for (const auto& p : processes) {
    std::printf("pss at rest %-8s %7.1f MB\n", p.name.c_str(), pss_kib(p.pid) / 1024.0);
  }
  // What keeps the page drawing at rest, if anything.
  json animations = program.page().execute(
      "return document.getAnimations().map(a => (a.animationName || a.constructor.name) + ' on ' +"
      "  (a.effect && a.effect.target ? (a.effect.target.id || a.effect.target.className) : '?'))");
  std::printf("animations running at rest: %s\n", animations.dump().c_str());
  print_cpu(processes, seconds, "idle on the live view");

  // Started from the live view, so the page polls its snapshot as it does for a user.
  program.page().execute(
      "[...document.querySelectorAll('.live__controls button')]"
      ".find(b => b.textContent === 'Start').click()");
  program.wait_for_page(
      "return [...document.querySelectorAll('.live__controls button')]"
      ".some(b => b.textContent === 'Stop')",
      60s);
  animations = program.page().execute(
      "return document.getAnimations().map(a => (a.animationName || a.constructor.name) + ' on ' +"
      "  (a.effect && a.effect.target ? (a.effect.target.id || a.effect.target.className) : '?'))");
  std::printf("animations running in a session: %s\n", animations.dump().c_str());
  print_cpu(processes, seconds, "with a silent session");
  program.invoke("stop_session");
  return 0;
}

}  // namespace
}  // namespace qb::test

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  try {
    return qb::test::run(seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window bench: %s\n", e.what());
    return 1;
  }
}
