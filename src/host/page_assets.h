// The built page, compiled into the program: every file of dist/ as one
// brotli stream, served by exact key.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace qb {

struct PageAsset {
  std::string_view key;                 // "/index.html", "/assets/index-<hash>.js", ...
  std::span<const unsigned char> data;  // the whole file as one brotli stream
  std::size_t decoded_size;
};

std::span<const PageAsset> page_assets();
// "'sha256-<base64 digest of the script bundle>'"
std::string_view page_script_hash();

struct ServedAsset {
  std::string body;
  std::string_view content_type;
};

// Exact key only: hosts map "/" to "/index.html" themselves.
Result<ServedAsset> serve_page_asset(std::string_view key);
std::string_view content_type_for(std::string_view key);
// The Content-Security-Policy value sent with every asset.
std::string page_content_security_policy();

}  // namespace qb
