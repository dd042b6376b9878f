// The HTTPS client of the model download, over libcurl: one GET per call with
// up to 5 redirects (HTTPS only), a 30 s connection time-out, peer and host
// verification, no proxy (the environment's proxy variables are not read),
// and an abort when no byte arrives for `stall_limit`.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/http_client.h"

namespace qb {

struct CurlSettings {
  // The trusted roots: the system's when absent.
  std::optional<std::filesystem::path> ca_file;
  // A transfer that receives nothing for this long is aborted; tests shorten it.
  std::chrono::milliseconds stall_limit{std::chrono::seconds(60)};
};

std::shared_ptr<HttpClient> make_curl_http_client(CurlSettings settings);

}  // namespace qb
