/*
 * Starts one busy-looping child process per CPU in the affinity mask and ends them all with
 * SIGKILL when the object stops them.
 */
#include "bench/busy_processes.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace qb::bench {

int allowed_cpu_count() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Falls back to 1 when the mask cannot be read.
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return CPU_COUNT(&allowed);
}

namespace {

[[noreturn]] void spin_until_killed(pid_t parent, std::chrono::seconds limit) {
  // The child asks for SIGKILL when its parent dies, then compares the parent's pid, because a
  // parent that died first would already have left it reparented.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);            // the parent died before prctl took effect
  alarm(static_cast<unsigned>(limit.count()));  // SIGALRM's default action ends the process
  // Spinning on an atomic counter keeps the loop from being optimised away.
  std::atomic<unsigned long> counter{0};
  for (;;) counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

BusyProcesses::BusyProcesses(std::chrono::seconds limit) {
  const pid_t parent = getpid();
  const int count = allowed_cpu_count();
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid < 0) {
      stop();  // a constructor that throws runs no destructor
      throw std::runtime_error("fork failed");
    }
    if (pid == 0) spin_until_killed(parent, limit);
    children_.push_back(pid);
  }
}

BusyProcesses::~BusyProcesses() {
  stop();
}

void BusyProcesses::stop() {
  // Every child is signalled before any is waited for, so they all die together, and clearing the
  // list makes a second call do nothing.
  for (const pid_t pid : children_) kill(pid, SIGKILL);
  for (const pid_t pid : children_) waitpid(pid, nullptr, 0);
  children_.clear();
}

}  // namespace qb::bench
