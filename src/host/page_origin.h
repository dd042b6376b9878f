// The page's own address space: the "quibbet" URI scheme on the host
// "localhost". Messages, navigation and the page itself stay inside it.
#pragma once

#include <string_view>

namespace qb {

inline constexpr const char* kPageScheme = "quibbet";
inline constexpr std::string_view kPageOrigin = "quibbet://localhost";
inline constexpr const char* kPageUrl = "quibbet://localhost/index.html";

// Whether `uri` is the page origin itself or a path under it.
bool is_page_uri(std::string_view uri);

}  // namespace qb
