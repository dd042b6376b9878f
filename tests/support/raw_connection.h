// A raw TCP connection to a server on loopback, for tests that send exact
// bytes and read exact answers. Closed when this goes away.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace qb::test {

class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // False once the server has closed, or has not taken a byte for 30 s.
  bool send_all(std::string_view bytes);
  bool readable(std::chrono::milliseconds within);
  // The response's status line, headers and (when a length is given) body;
  // at most `within` of waiting for each piece.
  std::string read_response(std::chrono::milliseconds within = std::chrono::seconds(30));
  // Whether the server closes the connection within `within`, whatever it
  // still sends first.
  bool closed_within(std::chrono::milliseconds within);

 private:
  int fd_;
  bool connected_ = false;
};

// The status of a response as read_response() gives it; 0 if it is none.
int status_of(const std::string& response);
std::string body_of(const std::string& response);

}  // namespace qb::test
