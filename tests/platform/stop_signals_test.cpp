// The signal watcher: a signal reaches the callback on the watcher's thread,
// and once the watcher is gone nothing it referred to is touched again.
#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "support/process_table.h"
#include "support/wait.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

// The threads of this process named `name`.
int threads_named(const std::string& name) {
  return static_cast<int>(
      std::ranges::count(test::process_threads(), name, &test::ThreadEntry::name));
}

// A signal sent to the whole process goes to any thread that does not block
// it; the cases that send one run in a process of their own (re-executed by
// the death-test machinery), whose only other thread is the watcher's.
class SignalWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The exit code says which check failed, for the parent to show.
void expect_exit_code_zero(void (*body)()) {
  EXPECT_EXIT(
      {
        body();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SignalWatcherTest, ASignalIsHandledOnTheWatchersThread) {
  expect_exit_code_zero([] {
    std::atomic<int> got{0};
    std::atomic<bool> on_other_thread{false};
    const auto main_thread = std::this_thread::get_id();
    SignalWatcher watcher({SIGUSR1, SIGUSR2}, [&](int signal) {
      on_other_thread = std::this_thread::get_id() != main_thread;
      got = signal;
    });
    ::kill(::getpid(), SIGUSR2);
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (got == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    if (got != SIGUSR2) std::_Exit(2);
    if (!on_other_thread) std::_Exit(3);
  });
}

TEST_F(SignalWatcherTest, ASignalAfterTheWatcherIsGoneWaitsUnhandled) {
  expect_exit_code_zero([] {
    std::atomic<int> calls{0};
    {
      SignalWatcher watcher({SIGUSR1}, [&](int) { ++calls; });
    }
    ::kill(::getpid(), SIGUSR1);
    // Still blocked and pending: this thread takes it, nobody else did.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    timespec within{30, 0};
    if (sigtimedwait(&set, nullptr, &within) != SIGUSR1) std::_Exit(2);
    if (calls != 0) std::_Exit(3);
  });
}

TEST_F(SignalWatcherTest, ItsThreadEndsWithIt) {
  auto watcher = std::make_unique<SignalWatcher>(std::initializer_list<int>{SIGUSR1}, [](int) {});
  test::wait_until([] { return threads_named("quibbet-signals") > 0; }, 30s,
                   "the watcher's thread to start");
  ASSERT_EQ(threads_named("quibbet-signals"), 1);
  watcher.reset();
  // Joined; the kernel lets go of the thread's entry a moment later.
  test::wait_until([] { return threads_named("quibbet-signals") == 0; }, 30s,
                   "the watcher's thread to be gone");
  EXPECT_EQ(threads_named("quibbet-signals"), 0);
}

}  // namespace
}  // namespace qb
