// The development host under many or hostile clients: event streams, idle,
// half-sent and slow connections, oversized heads and bodies, forged tokens
// and foreign host names must not stall the commands or grow the process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/http_host.h"
#include "lib/app_state.h"
#include "support/devhost.h"
#include "support/process_memory.h"
#include "support/raw_connection.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

using Connection = test::RawConnection;
using test::body_of;
using test::status_of;

// The Host header line of a request to this host on loopback, without its line end.
std::string loopback_host_line(int port) {
  return "Host: 127.0.0.1:" + std::to_string(port);
}

class HttpHostE2e : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.started()) << host_.stderr_text(); }

  std::string host_line() const { return loopback_host_line(host_.port()); }

  std::string invoke_request(const std::string& token_header_value,
                             std::size_t content_length) const {
    return "POST /invoke/get_settings HTTP/1.1\r\n" + host_line() +
           "\r\nX-Quibbet-Token: " + token_header_value +
           "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(content_length) + "\r\n\r\n";
  }

  std::unique_ptr<Connection> open_event_stream() {
    auto stream = std::make_unique<Connection>(host_.port());
    EXPECT_TRUE(stream->send_all("GET /events?token=" + host_.token() + " HTTP/1.1\r\n" +
                                 host_line() + "\r\n\r\n"));
    return stream;
  }

  // Sends `head`, then up to 256 MiB of what `more` gives until the host
  // answers or stops reading; the host's answer and the bytes it was sent.
  struct Flooded {
    std::string response;
    std::size_t sent;
  };
  static constexpr std::size_t kFlood = 256u << 20;
  Flooded flood(const std::string& head, const std::string& more) {
    Connection connection(host_.port());
    EXPECT_TRUE(connection.connected());
    std::size_t sent = 0;
    if (connection.send_all(head)) {
      while (sent < kFlood && !connection.readable(0ms) && connection.send_all(more)) {
        sent += more.size();
      }
    }
    return {connection.read_response(), sent};
  }

  // The devhost's resident memory now and at its peak, printed with `what`.
  void print_memory(const char* what) const {
    std::printf("devhost %s: VmRSS %ld KiB, VmHWM %ld KiB\n", what,
                test::status_kib("VmRSS", host_.pid()), test::status_kib("VmHWM", host_.pid()));
  }
  // The status of a stream's response, once its headers are in.
  static int stream_status(Connection& stream) {
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos && stream.readable(30s)) {
      char buffer[1024];
      ssize_t n = ::recv(stream.fd(), buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return status_of(got);
  }

  test::TempDir dir_;
  test::Devhost host_{dir_.path()};
};

TEST_F(HttpHostE2e, CommandsAreServedWithFortyEventStreamsOpen) {
  std::vector<std::unique_ptr<Connection>> streams;
  for (int i = 0; i < 40; ++i) streams.push_back(open_event_stream());
  for (auto& stream : streams) ASSERT_EQ(stream_status(*stream), 200);
  for (int i = 0; i < 5; ++i) {
    auto reply = host_.invoke("get_settings");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()["model"], "base");
  }
}

TEST_F(HttpHostE2e, EventStreamsBeyondTheBoundAreRefusedClearly) {
  std::vector<std::unique_ptr<Connection>> streams;
  for (int i = 0; i < 64; ++i) streams.push_back(open_event_stream());
  for (auto& stream : streams) ASSERT_EQ(stream_status(*stream), 200);
  auto extra = open_event_stream();
  std::string refused = extra->read_response();
  EXPECT_EQ(status_of(refused), 503) << refused;
  EXPECT_EQ(body_of(refused), R"("Too many event streams are open")");
  EXPECT_EQ(host_.invoke("get_settings").status, 200);
  // A closed stream frees its place.
  streams.pop_back();
  // The host notices the close within a second.
  test::wait_until(
      [&] {
        auto again = open_event_stream();
        auto status = stream_status(*again);
        if (status == 503) again->readable(100ms);
        return status == 200;
      },
      30s, "a place for one more event stream");
}

TEST_F(HttpHostE2e, ACommandIsAnsweredWhileTwoHundredIdleConnectionsAreOpen) {
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<Connection>(host_.port()));
    ASSERT_TRUE(idle.back()->connected());
    // Every fourth one stops halfway through its headers.
    if (i % 4 == 0) {
      ASSERT_TRUE(idle.back()->send_all("POST /invoke/get_settings HTTP/1.1\r\nX-Qu"));
    }
  }
  auto start = std::chrono::steady_clock::now();
  auto reply = host_.invoke("get_settings");
  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(reply.status, 200);
  std::printf("command answered in %.3f s with 200 idle connections open\n", took);
}

// Every request's body is bounded, whatever its method, path and framing:
// the host answers while the body is still coming, and its memory stays put.
struct BodyCase {
  const char* name;
  const char* request_line;
  bool with_token;
  const char* framing;  // the header that announces the body, if any
  int status;
};

class OversizedBody : public HttpHostE2e, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(OversizedBody, IsRefusedOrLeftUnreadWhileItIsStillComing) {
  const BodyCase& c = GetParam();
  std::string head = std::string(c.request_line) + "\r\n" + host_line() + "\r\n";
  if (c.with_token) head += "X-Quibbet-Token: " + host_.token() + "\r\n";
  if (*c.framing) head += std::string(c.framing) + "\r\n";
  head += "\r\n";
  const bool chunked = std::string_view(c.framing).starts_with("Transfer-Encoding");
  const std::string piece =
      chunked ? "10000\r\n" + std::string(0x10000, ' ') + "\r\n" : std::string(0x10000, ' ');
  const long peak_before = test::status_kib("VmHWM", host_.pid());
  ASSERT_GT(peak_before, 0);
  Flooded got = flood(head, piece);
  print_memory(c.name);
  EXPECT_EQ(status_of(got.response), c.status) << got.response;
  EXPECT_LT(got.sent, kFlood) << "the host answered only after the whole body";
  EXPECT_LT(test::status_kib("VmHWM", host_.pid()) - peak_before, 16 * 1024);
  EXPECT_EQ(host_.invoke("get_settings").status, 200);
}

const std::string kLength256MiB = "Content-Length: " + std::to_string(256u << 20);

INSTANTIATE_TEST_SUITE_P(
    HttpHostE2e, OversizedBody,
    ::testing::Values(
        BodyCase{"Command", "POST /invoke/get_settings HTTP/1.1", true, kLength256MiB.c_str(), 413},
        BodyCase{"PutCommand", "PUT /invoke/get_settings HTTP/1.1", true, kLength256MiB.c_str(),
                 413},
        BodyCase{"UnknownPath", "POST /nope HTTP/1.1", false, kLength256MiB.c_str(), 413},
        BodyCase{"Page", "GET / HTTP/1.1", false, kLength256MiB.c_str(), 413},
        BodyCase{"ChunkedCommand", "POST /invoke/get_settings HTTP/1.1", true,
                 "Transfer-Encoding: chunked", 413},
        BodyCase{"ChunkedUnknownPath", "POST /nope HTTP/1.1", false, "Transfer-Encoding: chunked",
                 400},
        // Without a length or chunks a request has no body: what follows its
        // head is the next request's (here an endless line, refused in turn).
        BodyCase{"CommandWithoutLength", "POST /invoke/get_settings HTTP/1.1", true, "", 200},
        BodyCase{"UnknownPathWithoutLength", "PUT /nope HTTP/1.1", false, "", 404}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

// A compressed body could unpack to any size once read: none is taken.
TEST_F(HttpHostE2e, ACompressedBodyIsRefusedUnread) {
  for (std::string line : {"POST /invoke/get_settings HTTP/1.1", "POST /nope HTTP/1.1"}) {
    SCOPED_TRACE(line);
    Connection connection(host_.port());
    ASSERT_TRUE(connection.send_all(line + "\r\n" + host_line() +
                                    "\r\nX-Quibbet-Token: " + host_.token() +
                                    "\r\nContent-Encoding: gzip\r\nContent-Length: 20\r\n\r\n"));
    std::string response = connection.read_response();
    EXPECT_EQ(status_of(response), 415) << response;
    EXPECT_EQ(body_of(response), R"("A compressed request body is not accepted")");
  }
}

// A request line or header line that never ends is refused once the head
// passes its bound, and the host's memory stays put.
struct EndlessLineCase {
  const char* name;
  const char* start;
};

class EndlessLine : public HttpHostE2e, public ::testing::WithParamInterface<EndlessLineCase> {};

TEST_P(EndlessLine, IsRefusedWithoutGrowingTheProcess) {
  std::string start = GetParam().start;
  if (start.ends_with(": ")) start = "GET / HTTP/1.1\r\n" + host_line() + "\r\n" + start;
  const long peak_before = test::status_kib("VmHWM", host_.pid());
  ASSERT_GT(peak_before, 0);
  Flooded got = flood(start, std::string(0x10000, 'a'));
  print_memory(GetParam().name);
  EXPECT_EQ(status_of(got.response), 431) << got.response;
  EXPECT_EQ(body_of(got.response), R"("The request head is larger than 64 KiB")");
  EXPECT_LT(got.sent, kFlood);
  EXPECT_LT(test::status_kib("VmHWM", host_.pid()) - peak_before, 16 * 1024);
  EXPECT_EQ(host_.invoke("get_settings").status, 200);
}

INSTANTIATE_TEST_SUITE_P(HttpHostE2e, EndlessLine,
                         ::testing::Values(EndlessLineCase{"RequestLine", "GET /"},
                                           EndlessLineCase{"HeaderLine", "X-Long: "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpHostE2e, AWrongTokenIsRefusedBeforeTheBodyIsSent) {
  Connection connection(host_.port());
  std::string wrong(host_.token().size(), '0');
  ASSERT_TRUE(connection.send_all(invoke_request(wrong, 64u << 20)));
  std::string response = connection.read_response();  // no body byte sent
  EXPECT_EQ(status_of(response), 403) << response;
  EXPECT_EQ(body_of(response), R"("forbidden")");
}

TEST_F(HttpHostE2e, ABodyAtTheBoundIsRead) {
  // One mebibyte of white space around an empty object is still read.
  std::string body = "{}" + std::string((1u << 20) - 2, ' ');
  Connection connection(host_.port());
  ASSERT_TRUE(connection.send_all(invoke_request(host_.token(), body.size()) + body));
  EXPECT_EQ(status_of(connection.read_response()), 200);
}

struct TokenCase {
  const char* name;
  std::string (*header_value)(const std::string& token);
  int status;
};

class TokenHeader : public HttpHostE2e, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenHeader, OnlyTheWholeTokenIsAccepted) {
  Connection connection(host_.port());
  ASSERT_TRUE(connection.send_all(invoke_request(GetParam().header_value(host_.token()), 0)));
  std::string response = connection.read_response();
  EXPECT_EQ(status_of(response), GetParam().status) << response;
}

INSTANTIATE_TEST_SUITE_P(
    HttpHostE2e, TokenHeader,
    ::testing::Values(
        TokenCase{"Exact", [](const std::string& t) { return t; }, 200},
        TokenCase{"TrailingBytes", [](const std::string& t) { return t + "junk"; }, 403},
        TokenCase{"EmbeddedNul",
                  [](const std::string& t) { return t + std::string(1, '\0') + "junk"; }, 403},
        TokenCase{"NulInside",
                  [](const std::string& t) {
                    return t.substr(0, 8) + std::string(1, '\0') + t.substr(9);
                  },
                  403},
        TokenCase{"Shorter", [](const std::string& t) { return t.substr(0, t.size() - 1); }, 403},
        TokenCase{"Empty", [](const std::string&) { return std::string(); }, 403}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return info.param.name; });

TEST_F(HttpHostE2e, TheEventTokenMustBeWholeToo) {
  for (const std::string& query :
       {host_.token() + "%00junk", host_.token() + "junk", host_.token().substr(1)}) {
    SCOPED_TRACE(query);
    Connection connection(host_.port());
    ASSERT_TRUE(connection.send_all("GET /events?token=" + query + " HTTP/1.1\r\n" + host_line() +
                                    "\r\n\r\n"));
    EXPECT_EQ(status_of(connection.read_response()), 403);
  }
}

// Only requests addressed to the host by its loopback name and port are
// answered: a page whose own name was rebound to 127.0.0.1 sends its name.
struct HostCase {
  const char* name;
  std::string (*host_lines)(int port);
  int status;
};

class HostHeader : public HttpHostE2e, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostHeader, DecidesWhetherAnyRouteAnswers) {
  const std::string lines = GetParam().host_lines(host_.port());
  const std::vector<std::string> requests = {
      "GET / HTTP/1.1\r\n" + lines + "\r\n",
      "POST /invoke/get_settings HTTP/1.1\r\n" + lines + "X-Quibbet-Token: " + host_.token() +
          "\r\nContent-Length: 0\r\n\r\n",
      "GET /events?token=" + host_.token() + " HTTP/1.1\r\n" + lines + "\r\n"};
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    Connection connection(host_.port());
    ASSERT_TRUE(connection.send_all(request));
    std::string response = connection.read_response();
    EXPECT_EQ(status_of(response), GetParam().status) << response;
    if (GetParam().status == 421) {
      std::string port = std::to_string(host_.port());
      EXPECT_EQ(body_of(response), "\"This host answers only requests to 127.0.0.1:" + port +
                                       " or localhost:" + port + "\"");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    HttpHostE2e, HostHeader,
    ::testing::Values(
        HostCase{"Loopback", [](int p) { return "Host: 127.0.0.1:" + std::to_string(p) + "\r\n"; },
                 200},
        HostCase{"Localhost", [](int p) { return "Host: localhost:" + std::to_string(p) + "\r\n"; },
                 200},
        HostCase{"LocalhostInCapitals",
                 [](int p) { return "Host: LocalHost:" + std::to_string(p) + "\r\n"; }, 200},
        HostCase{"ForeignName",
                 [](int p) { return "Host: attacker.example:" + std::to_string(p) + "\r\n"; }, 421},
        HostCase{"ForeignNameEndingInLocalhost",
                 [](int p) { return "Host: evil-localhost:" + std::to_string(p) + "\r\n"; }, 421},
        HostCase{"NoPort", [](int) { return std::string("Host: 127.0.0.1\r\n"); }, 421},
        HostCase{"OtherPort",
                 [](int p) { return "Host: 127.0.0.1:" + std::to_string(p + 1) + "\r\n"; }, 421},
        HostCase{"Missing", [](int) { return std::string(); }, 421},
        HostCase{"Twice",
                 [](int p) {
                   std::string line = "Host: 127.0.0.1:" + std::to_string(p) + "\r\n";
                   return line + line;
                 },
                 421}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return info.param.name; });

// Clients that send their head a byte at a time, as many as there are
// connection threads, are dropped after a few seconds, and a command is
// answered meanwhile. The waits are generous: the test does not time the
// drop, it only needs it to come.
TEST_F(HttpHostE2e, SlowClientsAreDroppedAndDoNotHoldUpACommand) {
  constexpr int kSlowClients = 512;
  const std::string head = "POST /invoke/get_settings HTTP/1.1\r\n" + host_line() + "\r\n";
  std::vector<std::unique_ptr<Connection>> slow;
  for (int i = 0; i < kSlowClients; ++i) {
    slow.push_back(std::make_unique<Connection>(host_.port()));
    ASSERT_TRUE(slow.back()->connected()) << i;
  }
  // One byte of the head per client every second, until the host drops it.
  std::mutex mutex;
  std::condition_variable stop;
  bool stopping = false;
  std::vector<bool> dropped(kSlowClients, false);
  std::thread trickle([&] {
    std::unique_lock lock(mutex);
    for (std::size_t at = 0; !stopping; at = (at + 1) % head.size()) {
      for (int i = 0; i < kSlowClients; ++i) {
        if (dropped[i]) continue;
        char buffer[512];
        if (slow[i]->readable(0ms) && ::recv(slow[i]->fd(), buffer, sizeof buffer, 0) <= 0) {
          dropped[i] = true;  // a 408 is read above; the close comes after it
        } else if (::send(slow[i]->fd(), &head[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
          dropped[i] = true;
        }
      }
      stop.wait_for(lock, 1s, [&] { return stopping; });
    }
  });

  Connection command(host_.port());
  ASSERT_TRUE(command.send_all(invoke_request(host_.token(), 0)));
  std::string response = command.read_response(60s);
  EXPECT_EQ(status_of(response), 200) << "no answer while the slow clients held the host";

  auto deadline = std::chrono::steady_clock::now() + 60s;
  std::size_t still_open = kSlowClients;
  while (still_open > 0 && std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex);
      still_open = static_cast<std::size_t>(std::count(dropped.begin(), dropped.end(), false));
    }
    if (still_open > 0) command.readable(200ms);  // the trickle thread notices the drops
  }
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  stop.notify_all();
  trickle.join();
  EXPECT_EQ(still_open, 0u) << "slow clients the host kept";
}

// Runs `work` on a thread of its own; false when it has not ended within a
// minute (the thread is then left stuck, holding what `work` holds).
bool ends_in_time(std::move_only_function<void()> work) {
  std::promise<void> ended;
  auto done = ended.get_future();
  std::thread running([work = std::move(work), ended = std::move(ended)]() mutable {
    work();
    ended.set_value();
  });
  if (done.wait_for(60s) != std::future_status::ready) {
    running.detach();
    return false;
  }
  running.join();
  return true;
}

bool destroyed_in_time(std::unique_ptr<HttpHost> host) {
  return ends_in_time([owned = std::move(host)]() mutable { owned.reset(); });
}

// run() on a thread of its own, stopped and joined when this goes. No command
// reaches the (empty) state: each arrives after the host has stopped.
class Serving {
 public:
  explicit Serving(HttpHost& host)
      : host_(host), thread_([this, &host] { host.run(unused_state_); }) {}
  ~Serving() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    host_.stop();
    thread_.join();
  }

 private:
  HttpHost& host_;
  AppState unused_state_;
  std::thread thread_;
};

TEST(HttpHostInProcess, AHostStoppedBeforeItRunsEndsAtOnce) {
  auto host = std::make_unique<HttpHost>();
  auto port = host->bind(0);
  ASSERT_TRUE(port.has_value());
  host->stop();
  HttpHost& stopped = *host;
  if (!ends_in_time([&stopped] {
        AppState unused_state;
        stopped.run(unused_state);
      })) {
    (void)host.release();  // the stuck run() still uses it
    FAIL() << "run() did not return within 60 s of stop()";
  }
  EXPECT_FALSE(Connection(*port).connected()) << "the stopped host still takes connections";
  EXPECT_TRUE(destroyed_in_time(std::move(host))) << "the host was not destroyed within 60 s";
}

// A command that arrives as the host stops is answered, and the host can go.
TEST(HttpHostInProcess, ACommandThatArrivesAsTheHostStopsIsAnsweredAndTheHostEnds) {
  auto host = std::make_unique<HttpHost>();
  auto port = host->bind(0);
  ASSERT_TRUE(port.has_value());
  Serving serving(*host);
  const std::string host_line = loopback_host_line(*port) + "\r\n";

  // The page is answered on this connection: it is being served.
  Connection connection(*port);
  ASSERT_TRUE(connection.send_all("GET / HTTP/1.1\r\n" + host_line + "\r\n"));
  ASSERT_EQ(status_of(connection.read_response()), 200);
  // The next request is half sent when the host stops.
  ASSERT_TRUE(connection.send_all("POST /invoke/get_settings HTTP/1.1\r\n" + host_line +
                                  "X-Quibbet-Token: " + host->token() +
                                  "\r\nContent-Length: 2\r\n"));
  serving.stop();
  ASSERT_TRUE(connection.send_all("\r\n{}"));
  std::string response = connection.read_response();
  EXPECT_EQ(status_of(response), 503) << response;
  EXPECT_EQ(body_of(response), R"("The development host is stopping")");

  EXPECT_TRUE(destroyed_in_time(std::move(host))) << "the host was not destroyed within 60 s";
}

}  // namespace
}  // namespace qb
