/*
 * Acts as a test client over one TCP socket to a loopback port. The constructor connects once and
 * records whether it worked, and send_all and read_response wait with poll before each send or
 * recv. closed_within reads and discards whatever still arrives until the peer closes.
 * read_response frames one HTTP response by its blank line and Content-Length, and status_of and
 * body_of pick that string apart.
 */
#include "support/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace qb::test {

RawConnection::RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

RawConnection::~RawConnection() {
  ::close(fd_);
}

// MSG_DONTWAIT keeps a send from blocking past the poll, and MSG_NOSIGNAL turns a closed peer into
// an error return instead of SIGPIPE; a partial send drops the sent prefix and loops for the rest.
bool RawConnection::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 30'000) <= 0) return false;
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool RawConnection::readable(std::chrono::milliseconds within) {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(within.count())) > 0;
}

std::string RawConnection::read_response(std::chrono::milliseconds within) {
  std::string got;
  std::size_t header_end = std::string::npos;
  while (true) {
    header_end = got.find("\r\n\r\n");
    if (header_end != std::string::npos) {
      std::size_t length = 0;
      auto at = got.find("Content-Length: ");
      // 16 is the length of "Content-Length: ", and only a match before the blank line counts, so
      // body text containing it is not taken as a header; with no such header the length stays 0
      // and the response ends at the blank line.
      if (at != std::string::npos && at < header_end) length = std::stoul(got.substr(at + 16));
      // Headers ending at 40 with a length of 5 give the first 49 bytes; anything received beyond
      // that is not returned.
      if (got.size() >= header_end + 4 + length) return got.substr(0, header_end + 4 + length);
    }
    // A timeout, end of stream or recv error returns whatever was gathered so far, which may be
    // empty or partial.
    if (!readable(within)) return got;
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

bool RawConnection::closed_within(std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (true) {
    // ceil rounds the remaining time up, so a sub-millisecond remainder still polls once instead
    // of counting as zero.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readable(left)) return false;
    char buffer[4096];
    // recv returning 0 (an orderly close) or an error counts as closed; any data still arriving is
    // read and thrown away.
    if (::recv(fd_, buffer, sizeof(buffer), 0) <= 0) return true;
  }
}

int status_of(const std::string& response) {
  if (!response.starts_with("HTTP/1.1 ")) return 0;
  // Characters 9 to 11 are the three-digit code after "HTTP/1.1 "; stoi throws if they do not
  // start with a digit.
  return std::stoi(response.substr(9, 3));
}

std::string body_of(const std::string& response) {
  auto at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}

}  // namespace qb::test
