/*
 * Looks up page assets by exact key in the embedded table, brotli-decodes the stream it finds to
 * the recorded decoded size, and labels the body with a content type chosen by the key's
 * extension. The security policy joins fixed directives with the page's script hash.
 */
#include "host/page_assets.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/brotli_decoder.h"

namespace qb {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kContentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".woff2", "font/woff2"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
}};

}  // namespace

// The first suffix in table order wins; a key with no listed suffix, such as "/data.bin", falls
// back to application/octet-stream.
std::string_view content_type_for(std::string_view key) {
  for (const auto& [extension, type] : kContentTypes) {
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

Result<ServedAsset> serve_page_asset(std::string_view key) {
  auto assets = page_assets();
  auto found = std::find_if(assets.begin(), assets.end(),
                            [&](const PageAsset& asset) { return asset.key == key; });
  // This is a linear scan. A missing key and a failed decode both come back as errors rather than
  // an empty body.
  if (found == assets.end()) return fail("No page asset " + std::string(key));
  QB_TRY_ASSIGN(std::string body, brotli_decode(found->data, found->decoded_size));
  return ServedAsset{std::move(body), content_type_for(key)};
}

std::string page_content_security_policy() {
  // The page loads nothing but its own assets; its one script runs by hash.
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
         "font-src 'self' data:; media-src 'self'; script-src 'self' " +
         std::string(page_script_hash());
}

}  // namespace qb
