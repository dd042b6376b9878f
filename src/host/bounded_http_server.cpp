#include "host/bounded_http_server.h"

#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_write.h"
#include "host/connection_threads.h"

namespace qb {
namespace {

using Clock = std::chrono::steady_clock;

// How often a connection with nothing sent yet looks whether the server stops.
constexpr std::chrono::milliseconds kStopCheck{100};

int poll_for(int fd, short events, Clock::duration within) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(within).count();
  pollfd p{fd, events, 0};
  int ready = ::poll(&p, 1, static_cast<int>(std::max<decltype(ms)>(ms, 0)));
  return ready > 0 ? p.revents : ready;
}

// One connection, as the library reads and writes it. The request head is
// in `buffer_` before the library parses it, so parsing never waits on the
// client; the body comes from what is left of the buffer, then the socket,
// within its bound of bytes and time.
class BoundedStream : public httplib::Stream {
 public:
  BoundedStream(socket_t sock, const RequestBounds& bounds, time_t write_timeout_sec)
      : sock_(sock), bounds_(bounds), write_timeout_(std::chrono::seconds(write_timeout_sec)) {}
  ~BoundedStream() override {
    ::shutdown(sock_, SHUT_RDWR);
    ::close(sock_);
  }

  enum class Head { kReady, kGone };

  // Reads until a whole request head is buffered. An idle connection ends
  // when the server stops or the head time has passed; a client that began
  // a head and did not finish it in time, or sent too much, is told so.
  Head await_head(const std::atomic<socket_t>& server_socket) {
    in_body_ = false;
    buffer_.erase(0, taken_);  // what the previous request left is the next one's
    taken_ = 0;
    const auto deadline = Clock::now() + bounds_.head_time;
    while (!head_is_buffered()) {
      if (buffer_.size() >= bounds_.most_head_bytes) {
        answer_and_drop(431, "Request Header Fields Too Large",
                        "The request head is larger than " +
                            std::to_string(bounds_.most_head_bytes / 1024) + " KiB");
        return Head::kGone;
      }
      auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        if (!buffer_.empty()) {
          answer_and_drop(408, "Request Timeout", "The request head did not arrive in time");
        }
        return Head::kGone;
      }
      // Stopping ends a connection only while no request has begun on it.
      if (buffer_.empty() && server_socket == INVALID_SOCKET &&
          poll_for(sock_, POLLIN, Clock::duration::zero()) == 0) {
        return Head::kGone;
      }
      int ready = poll_for(sock_, POLLIN, std::min<Clock::duration>(left, kStopCheck));
      if (ready == 0) continue;
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Head::kGone;
      char chunk[4096];
      std::size_t room = std::min(sizeof chunk, bounds_.most_head_bytes - buffer_.size());
      ssize_t got = ::recv(sock_, chunk, room, 0);
      if (got <= 0) return Head::kGone;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
    return Head::kReady;
  }

  // Called once the library has parsed the head, before it reads any body.
  void begin_body(httplib::Request& req) {
    in_body_ = true;
    body_deadline_ = Clock::now() + bounds_.body_time;
    chunked_ = ::strcasecmp(req.get_header_value("Transfer-Encoding").c_str(), "chunked") == 0;
    if (chunked_) {
      body_left_ = bounds_.most_body_bytes + bounds_.most_body_bytes / 8;
    } else if (req.has_header("Content-Length")) {
      body_left_ = std::min<std::uint64_t>(req.get_header_value<std::uint64_t>("Content-Length"),
                                           bounds_.most_body_bytes);
    } else {
      // A request with neither has no body; without this the library would
      // read one until the client closes.
      req.set_header("Content-Length", "0");
      body_left_ = 0;
    }
  }

  // Whether the next request on this connection starts where this one ended:
  // its whole body was read. A chunked body's end is the library's to know,
  // so such a connection is not reused.
  bool body_done() const { return in_body_ && !chunked_ && body_left_ == 0; }

  bool is_readable() const override {
    return taken_ < buffer_.size() || poll_for(sock_, POLLIN, Clock::duration::zero()) > 0;
  }
  bool is_writable() const override { return poll_for(sock_, POLLOUT, write_timeout_) > 0; }

  ssize_t read(char* ptr, std::size_t size) override {
    if (!in_body_) return take_buffered(ptr, size);  // the head, already here
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, body_left_));
    if (size == 0) return -1;
    ssize_t got = take_buffered(ptr, size);
    if (got == 0) {
      auto left = body_deadline_ - Clock::now();
      int ready = left > Clock::duration::zero() ? poll_for(sock_, POLLIN, left) : 0;
      got = ready > 0 ? ::recv(sock_, ptr, size, 0) : -1;
      if (got == 0) got = -1;  // the client left halfway through its body
    }
    if (got > 0) body_left_ -= static_cast<std::uint64_t>(got);
    return got;
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    numeric_address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    numeric_address(::getsockname, ip, port);
  }

  socket_t socket() const override { return sock_; }

  // An error answer with a JSON text, before the connection closes.
  void answer_and_drop(int status, std::string_view reason, std::string_view text) {
    std::string body = json::quoted(text);
    std::string answer =
        "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    // Small enough for the socket's buffer; a client that reads nothing
    // does not hold the thread.
    (void)!::send(sock_, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

 private:
  // The head ends at its first empty line; the library splits lines at each
  // line feed, so that is the first "\n\r\n", or "\r\n" at the very start.
  bool head_is_buffered() const {
    return buffer_.starts_with("\r\n") || buffer_.find("\n\r\n") != std::string::npos;
  }

  void numeric_address(int (*get_name)(int, sockaddr*, socklen_t*), std::string& ip,
                       int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (get_name(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service,
                      sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
      return;
    }
    ip = host;
    port = std::stoi(service);
  }

  // The library reads a head one byte at a time: taken bytes are counted
  // here, and dropped from the buffer only before the next head.
  ssize_t take_buffered(char* ptr, std::size_t size) {
    std::size_t n = buffer_.copy(ptr, size, taken_);
    taken_ += n;
    return static_cast<ssize_t>(n);
  }

  const socket_t sock_;
  const RequestBounds& bounds_;
  const Clock::duration write_timeout_;
  std::string buffer_;
  std::size_t taken_ = 0;
  bool in_body_ = false;
  bool chunked_ = false;
  std::uint64_t body_left_ = 0;
  Clock::time_point body_deadline_{};
};

}  // namespace

BoundedHttpServer::BoundedHttpServer(RequestBounds bounds) : bounds_(bounds) {}

void BoundedHttpServer::set_listen_backlog(int connections) {
  // listen() again on a listening socket only changes its backlog.
  ::listen(svr_sock_, connections);
}

void BoundedHttpServer::stop() {
  // The accepting loop looks at the listening socket before each wait.
  socket_t listening = svr_sock_.exchange(INVALID_SOCKET);
  if (listening == INVALID_SOCKET) return;
  ::shutdown(listening, SHUT_RDWR);
  ::close(listening);
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
  BoundedStream stream(sock, bounds_, write_timeout_sec_);
  // On the accepting thread, which must not wait for the client: the
  // request is left unread.
  if (auto refusal = ConnectionThreads::turned_away()) {
    stream.answer_and_drop(503, "Service Unavailable",
                           refusal == ConnectionThreads::NoThread::kTooManyWaiting
                               ? "Too many connections are open"
                               : "No thread could be started for this connection");
    return true;
  }
  for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
    if (stream.await_head(svr_sock_) != BoundedStream::Head::kReady) break;
    bool connection_closed = false;
    bool answered = process_request(stream, /*close_connection=*/left == 1, connection_closed,
                                    [&stream](httplib::Request& req) { stream.begin_body(req); });
    if (!answered || connection_closed || !stream.body_done()) break;
  }
  return true;
}

}  // namespace qb
