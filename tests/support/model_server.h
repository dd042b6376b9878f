// The local HTTPS model server (tests/servers/https_model_server.py) as a child
// process with its own certificate authority; stopped when this goes away.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace qb::test {

class ModelServer {
 public:
  ModelServer();
  ~ModelServer();
  ModelServer(const ModelServer&) = delete;
  ModelServer& operator=(const ModelServer&) = delete;

  bool started() const { return port_ > 0; }
  // The base URL whose requests behave as `options` says, e.g. "bytes=100,cut=50"
  // (see the server script for the options).
  std::string base_url(const std::string& options) const;
  // The certificate authority that signed the server's certificate.
  std::filesystem::path ca_file() const { return folder_ / "ca.pem"; }
  // Requests the server has received so far.
  std::size_t request_count() const;

 private:
  TempDir folder_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

// The byte the server sends at `offset` of every body.
inline char served_byte(std::uint64_t offset) {
  return static_cast<char>(offset % 251);
}

}  // namespace qb::test
