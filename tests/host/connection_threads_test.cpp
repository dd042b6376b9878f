// Connections that get no thread, because too many wait or a thread cannot
// be started, are turned away at once and leave the count of threads right;
// the rest are served, and shutdown waits for every one of them.
#include "host/connection_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/bounded_http_server.h"
#include "support/case_name.h"
#include "support/raw_connection.h"
#include "support/wait.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
using NoThread = ConnectionThreads::NoThread;

// Starts threads as std::thread does, except that the starts a script marks
// 'x' fail with EAGAIN (as when the process may have no more threads); the
// starts beyond the script succeed. Counts the thread bodies still running.
class ScriptedStarts {
 public:
  explicit ScriptedStarts(std::string script) : script_(std::move(script)) {}

  ConnectionThreads::ThreadStarter starter() {
    return [this](std::function<void()> body) {
      std::size_t start = starts_++;
      if (start < script_.size() && script_[start] == 'x') {
        throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
      }
      return std::thread([this, body = std::move(body)] {
        ++running_bodies_;
        body();
        --running_bodies_;
      });
    };
  }
  int running_bodies() const { return running_bodies_; }

 private:
  const std::string script_;
  std::size_t starts_ = 0;  // only the enqueuing thread starts threads
  std::atomic<int> running_bodies_ = 0;
};

// Holds the tasks that got a thread until it is opened.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

struct PlacementCase {
  const char* name;
  ConnectionThreads::Limits limits;
  const char* starts;  // see ScriptedStarts
  // One letter per task, in the order they are enqueued: 't' served on a
  // thread started for it, 'w' served later on the thread of an earlier
  // task, 'f' turned away because its thread did not start, 'b' turned away
  // because too many tasks wait.
  const char* outcomes;
};

class ConnectionThreadsPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(ConnectionThreadsPlacement, ServesWaitsOrTurnsAwayEachTask) {
  const PlacementCase& c = GetParam();
  const std::string expected = c.outcomes;
  ScriptedStarts starts(c.starts);
  Gate gate;
  struct Run {
    std::optional<NoThread> refusal;
    std::thread::id thread;
    int times = 0;
  };
  std::vector<Run> runs(expected.size());
  std::mutex runs_mutex;
  std::atomic<int> held = 0;
  const int expected_held = static_cast<int>(std::count(expected.begin(), expected.end(), 't'));
  {
    ConnectionThreads threads(c.limits, starts.starter());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      threads.enqueue([&, i] {
        {
          std::lock_guard lock(runs_mutex);
          runs[i].refusal = ConnectionThreads::turned_away();
          runs[i].thread = std::this_thread::get_id();
          ++runs[i].times;
        }
        if (ConnectionThreads::turned_away()) return;  // it only answers
        ++held;
        gate.pass();
      });
    }
    // Every thread holds its first task before any may take a waiting one.
    test::wait_until([&] { return held == expected_held; }, 30s,
                     std::to_string(expected_held) + " tasks on threads of their own");
    gate.open();
    threads.shutdown();
    EXPECT_EQ(starts.running_bodies(), 0) << "shutdown returned before every thread ended";
  }
  std::string got;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run& run = runs[i];
    EXPECT_EQ(run.times, 1) << "task " << i;
    if (run.refusal) {
      EXPECT_EQ(run.thread, std::this_thread::get_id()) << "task " << i << " was turned away late";
      got += *run.refusal == NoThread::kStartFailed ? 'f' : 'b';
      continue;
    }
    bool earlier_thread = false;
    for (std::size_t j = 0; j < i; ++j) earlier_thread |= runs[j].thread == run.thread;
    got += earlier_thread ? 'w' : 't';
  }
  EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionThreadsPlacement,
    ::testing::Values(
        PlacementCase{"a failed start turns one task away", {4, 4}, "x", "ftt"},
        // A count left raised by a failed start would make the later tasks
        // wait or be turned away.
        PlacementCase{"failed starts in a row then threads again", {2, 1}, "xxxx", "ffffttwb"},
        PlacementCase{"a failed start among running threads", {3, 1}, "oxoo", "tfttwb"},
        PlacementCase{"beyond the waiting bound at once", {1, 2}, "", "twwbb"},
        PlacementCase{"no room to wait", {1, 0}, "", "tbb"},
        PlacementCase{"one thread after a failed start", {1, 1}, "x", "ftwb"}),
    [](const auto& info) { return test::case_name(info.param.name); });

// The bounded server on loopback with ConnectionThreads starting threads as
// `starts` says; each connection's head may take a minute, so a connection
// that sends nothing holds its thread.
class TurnedAwayConnections : public ::testing::Test {
 protected:
  void serve(ConnectionThreads::Limits limits, const char* script) {
    starts_ = std::make_unique<ScriptedStarts>(script);
    server_.new_task_queue = [this, limits] {
      return new ConnectionThreads(limits, starts_->starter());
    };
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("served", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    listening_ = std::thread([this] { server_.listen_after_bind(); });
  }

  void TearDown() override {
    server_.stop();
    if (listening_.joinable()) listening_.join();
    if (starts_) {
      EXPECT_EQ(starts_->running_bodies(), 0) << "the server ended before its threads";
    }
  }

  // One request on a new connection; the whole answer.
  std::string request(test::RawConnection& connection) {
    EXPECT_TRUE(connection.connected());
    EXPECT_TRUE(
        connection.send_all("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Connection: close\r\n\r\n"));
    return connection.read_response();
  }

  static void expect_turned_away(test::RawConnection& connection, const std::string& answer,
                                 const char* text) {
    EXPECT_EQ(test::status_of(answer), 503) << answer;
    EXPECT_NE(answer.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << answer;
    EXPECT_EQ(test::body_of(answer), text);
    EXPECT_TRUE(connection.closed_within(30s)) << "the turned-away connection stayed open";
  }

  BoundedHttpServer server_{
      {.head_time = 60s, .most_head_bytes = 64 * 1024, .body_time = 10s, .most_body_bytes = 1024}};
  std::unique_ptr<ScriptedStarts> starts_;
  int port_ = 0;
  std::thread listening_;
};

TEST_F(TurnedAwayConnections, AFailedThreadStartIsAnsweredAndLaterConnectionsAreServed) {
  // One failure, then three in a row: serving resumes after each.
  serve({2, 2}, "oxoxxxo");
  const std::vector<int> statuses = {200, 503, 200, 503, 503, 503, 200, 200};
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    test::RawConnection connection(port_);
    std::string answer = request(connection);
    if (statuses[i] == 503) {
      expect_turned_away(connection, answer, R"("No thread could be started for this connection")");
    } else {
      EXPECT_EQ(test::status_of(answer), 200) << "connection " << i << ": " << answer;
      EXPECT_EQ(test::body_of(answer), "served");
    }
  }
}

TEST_F(TurnedAwayConnections, BeyondTheWaitingBoundAConnectionIsAnsweredAtOnce) {
  serve({1, 1}, "");
  test::RawConnection holding(port_);  // its thread waits for a head
  test::RawConnection waiting(port_);
  ASSERT_TRUE(holding.connected() && waiting.connected());
  test::RawConnection refused(port_);
  expect_turned_away(refused, request(refused), R"("Too many connections are open")");
  // Once the thread is free, the waiting connection is served on it.
  EXPECT_EQ(test::status_of(request(holding)), 200);
  std::string answer = request(waiting);
  EXPECT_EQ(test::status_of(answer), 200) << answer;
}

}  // namespace
}  // namespace qb
