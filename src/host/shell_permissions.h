// The shell operations the page may call, named in this one place. Anything
// else (dialog save or message, window set_size, set_title, hide, names the
// shell does not know) is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb {

enum class ShellOperation {
  kListen,
  kUnlisten,
  kMinimize,
  // Also the drag area's double-click (window|internal_toggle_maximize).
  kToggleMaximize,
  kClose,
  kSetAlwaysOnTop,
  kStartDragging,
  kOpenDialog,
  kAsk,
};

// The operation a permitted name calls; nullopt for every other name.
std::optional<ShellOperation> permitted_shell_operation(std::string_view name);

// The error text the page's promise rejects with for a refused operation.
std::string refused_operation_text(std::string_view name);

}  // namespace qb
