// The HTTPS client of the model download, over libcurl: one GET per call with
// up to 5 redirects (HTTPS only), a 30 s connection time-out, peer and host
// verification, no proxy (the environment's proxy variables are not read),
// and an abort when no byte arrives for `stall_limit`.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "model/http_client.h"

namespace qb {

struct CurlSettings {
  // The trusted roots: the system's when absent.
  std::optional<std::filesystem::path> ca_file;
  // libcurl counts in whole seconds; tests shorten it.
  std::chrono::seconds stall_limit{60};
};

std::shared_ptr<HttpClient> make_curl_http_client(CurlSettings settings);

}  // namespace qb
