/*
 * Registers GET routes on an httplib server for every embedded page asset plus "/", and each route
 * answers by decoding its asset through serve_page_asset. All handlers share one lambda that adds
 * the security policy and nosniff headers on success, or sends 404 with no body when lookup or
 * decoding fails. Keys are escaped first because httplib treats route patterns as regular
 * expressions.
 */
#include "host/http_page_routes.h"

#include <httplib.h>

#include <string>
#include <string_view>
#include <utility>

#include "host/page_assets.h"

namespace qb {
namespace {

// Route patterns are regular expressions: match the key's characters literally.
std::string regex_literal(std::string_view text) {
  std::string pattern;
  for (char c : text) {
    // Each regex metacharacter gets a backslash, so "/assets/index-ab.js" becomes
    // "/assets/index-ab\.js" and the dot no longer matches any character.
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
      pattern.push_back('\\');
    }
    pattern.push_back(c);
  }
  return pattern;
}

}  // namespace

void add_page_routes(httplib::Server& server) {
  auto serve = [](const std::string& key, httplib::Response& res) {
    auto asset = serve_page_asset(key);
    if (!asset) {
      res.status = 404;
      return;
    }
    res.set_header("Content-Security-Policy", page_content_security_policy());
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(std::move(asset->body), std::string(asset->content_type));
  };
  server.Get(
      "/", [serve](const httplib::Request&, httplib::Response& res) { serve("/index.html", res); });
  for (const PageAsset& asset : page_assets()) {
    // The key is copied into a std::string so each handler captures its own value instead of the
    // view held in the table.
    std::string key(asset.key);
    server.Get(regex_literal(key),
               [serve, key](const httplib::Request&, httplib::Response& res) { serve(key, res); });
  }
}

}  // namespace qb
