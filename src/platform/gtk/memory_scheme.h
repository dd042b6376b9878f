// A URI scheme of WebKit's answered from memory: each request's path goes to a
// handler that returns the whole response.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb {

struct SchemeResponse {
  int status = 200;
  std::string body;
  // The complete header map: WebKit keeps no header of its own once a map is
  // set, so it must carry Content-Type too.
  std::vector<std::pair<std::string, std::string>> headers;
};

using SchemeHandler = std::function<SchemeResponse(std::string_view path)>;

// Registers `scheme` on `context`; the handler runs on the main thread and
// lives as long as the context.
void register_memory_scheme(WebKitWebContext* context, const char* scheme, SchemeHandler handler);

}  // namespace qb
