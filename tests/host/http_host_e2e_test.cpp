// The development host under many or hostile clients: event streams, idle and
// half-sent connections, oversized bodies and forged tokens must not stall
// the commands or grow the process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/devhost.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

// A raw TCP connection to the host, closed with this.
class Connection {
 public:
  explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  bool readable(std::chrono::milliseconds within) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(within.count())) > 0;
  }

  // The response's status line, headers and (when a length is given) body;
  // at most `within` of waiting for each piece.
  std::string read_response(std::chrono::milliseconds within = 30s) {
    std::string got;
    std::size_t header_end = std::string::npos;
    while (true) {
      header_end = got.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        std::size_t length = 0;
        auto at = got.find("Content-Length: ");
        if (at != std::string::npos && at < header_end) length = std::stoul(got.substr(at + 16));
        if (got.size() >= header_end + 4 + length) return got.substr(0, header_end + 4 + length);
      }
      if (!readable(within)) return got;
      char buffer[4096];
      ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) return got;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

int status_of(const std::string& response) {
  if (!response.starts_with("HTTP/1.1 ")) return 0;
  return std::stoi(response.substr(9, 3));
}

std::string body_of(const std::string& response) {
  auto at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}

long resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

std::string invoke_request(const std::string& token_header_value, std::size_t content_length) {
  return "POST /invoke/get_settings HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Quibbet-Token: " +
         token_header_value +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(content_length) +
         "\r\n\r\n";
}

class HttpHostE2e : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.started()) << host_.stderr_text(); }

  std::unique_ptr<Connection> open_event_stream() {
    auto stream = std::make_unique<Connection>(host_.port());
    EXPECT_TRUE(stream->send_all("GET /events?token=" + host_.token() +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    return stream;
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

TEST_F(HttpHostE2e, ABodyOverOneMebibyteIsRefusedUnreadWithoutGrowingTheProcess) {
  const std::size_t kBody = 64u << 20;
  const long before_kib = resident_kib(host_.pid());
  ASSERT_GT(before_kib, 0);
  for (int round = 0; round < 4; ++round) {
    Connection connection(host_.port());
    ASSERT_TRUE(connection.send_all(invoke_request(host_.token(), kBody)));
    // The body is sent while the host has not answered; it answers first.
    const std::string chunk(64 * 1024, ' ');
    std::size_t sent = 0;
    while (sent < kBody && !connection.readable(0ms) && connection.send_all(chunk)) {
      sent += chunk.size();
    }
    std::string response = connection.read_response();
    EXPECT_EQ(status_of(response), 413) << response;
    EXPECT_EQ(body_of(response), R"("The request body is larger than 1 MiB")");
  }
  const long after_kib = resident_kib(host_.pid());
  std::printf("resident before %ld KiB, after four 64 MiB bodies %ld KiB\n", before_kib, after_kib);
  EXPECT_LT(after_kib - before_kib, 16 * 1024);
  EXPECT_EQ(host_.invoke("get_settings").status, 200);
}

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
    ASSERT_TRUE(connection.send_all("GET /events?token=" + query + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(status_of(connection.read_response()), 403);
  }
}

}  // namespace
}  // namespace qb
