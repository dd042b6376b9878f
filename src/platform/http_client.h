// An HTTPS client as the model download uses it: one GET, its response
// headers, and its body read as a stream.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qb {

class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  // The value of the final response's header `name` (case-insensitive), as sent.
  virtual std::optional<std::string> header(std::string_view name) const = 0;
  // Up to buffer.size() bytes of the body; 0 at its end. Blocks until at least
  // one byte, the end or a failure.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the GET and waits for the response head. Failing to connect, TLS
  // trouble, too many redirects and a status of 400 or above are all failures.
  // Safe to call from several threads.
  virtual Result<std::unique_ptr<HttpResponse>> get(const std::string& url) = 0;
};

}  // namespace qb
