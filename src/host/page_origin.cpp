#include "host/page_origin.h"

namespace qb {

bool is_page_uri(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return false;
  std::string_view rest = uri.substr(kPageOrigin.size());
  // "quibbet://localhost.evil/", "quibbet://localhost:8/" and
  // "quibbet://localhost@other/" are other hosts.
  return rest.empty() || rest.front() == '/';
}

}  // namespace qb
