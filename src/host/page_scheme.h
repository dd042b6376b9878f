// Answers the page's requests on its own scheme from the embedded assets.
#pragma once

#include <string_view>

#include "platform/gtk/memory_scheme.h"

namespace qb {

// "/" is the document; every other path is an exact asset key. Each answer
// carries the content type, the page's security policy and nosniff.
SchemeResponse page_response(std::string_view path, std::string_view content_security_policy);

}  // namespace qb
