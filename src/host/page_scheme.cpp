/*
 * Turns a request path on the page's scheme into a complete response built from the embedded
 * assets, mapping "/" to "/index.html".
 */
#include "host/page_scheme.h"

#include <string>
#include <utility>

#include "host/page_assets.h"

namespace qb {

SchemeResponse page_response(std::string_view path, std::string_view content_security_policy) {
  SchemeResponse response;
  std::string_view key = path == "/" ? std::string_view("/index.html") : path;
  auto asset = serve_page_asset(key);
  if (asset) {
    response.body = std::move(asset->body);
    response.headers.emplace_back("Content-Type", std::string(asset->content_type));
  } else {
    response.status = 404;
    // A missing or undecodable asset answers 404 with the error's outermost text as plain text,
    // for example "No page asset /x.js".
    response.body = asset.error().outermost();
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  }
  // Both branches get these two headers, so the 404 answer carries the policy and nosniff too.
  response.headers.emplace_back("Content-Security-Policy", std::string(content_security_policy));
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return response;
}

}  // namespace qb
