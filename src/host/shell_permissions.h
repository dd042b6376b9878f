// The shell operations the page may call, checked in this one place. Anything
// else (dialog save or message, window set_size, set_title, hide, names the
// shell does not know) is refused.
#pragma once

#include <string>
#include <string_view>

namespace qb {

bool shell_operation_permitted(std::string_view name);

// The error text the page's promise rejects with for a refused operation.
std::string refused_operation_text(std::string_view name);

}  // namespace qb
