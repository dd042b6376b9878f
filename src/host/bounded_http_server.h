// An HTTP server that holds every client to bounds before the library sees a
// byte. cpp-httplib 0.11.4 reads a request line or header line into a string
// that grows without limit, waits for each byte anew (a client that sends one
// every few seconds keeps its connection thread for ever), and reads a body
// without a length, or a chunked one, whole. Here each connection's request
// head is read first, whole, within a time and size bound; the library then
// parses it from memory and reads the body through a stream that gives it
// no more than the body's own length, or the bound for a chunked one. A
// connection that ConnectionThreads turns away is answered 503 unread.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace qb {

struct RequestBounds {
  // From the connection's start, or the end of its previous answer, to the
  // blank line that ends the request head. An idle connection closes then too.
  std::chrono::milliseconds head_time;
  std::size_t most_head_bytes;
  // From the end of the head to the last byte of its body.
  std::chrono::milliseconds body_time;
  // The body bytes the library may read of one request: a body with a
  // Content-Length is read to that length at most, a chunked one to this
  // bound plus its chunk framing (one eighth more).
  std::size_t most_body_bytes;
};

class BoundedHttpServer : public httplib::Server {
 public:
  explicit BoundedHttpServer(RequestBounds bounds);

  // Once bound: how many connections the kernel holds until they are
  // accepted. The library's backlog of 5 makes the sixth of a burst of
  // connections wait a second for the kernel's retry.
  void set_listen_backlog(int connections);

  // Stops accepting connections; listen_after_bind() returns once those being
  // served have ended. Unlike the library's own stop(), which does nothing
  // before listening has begun (so a later listen never ends) and asserts
  // when called twice, this holds whenever and however often it is called.
  void stop();

 private:
  bool process_and_close_socket(socket_t sock) override;

  const RequestBounds bounds_;
};

}  // namespace qb
