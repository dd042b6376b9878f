/*
 * Maps the names the page sends for shell operations to the operation enum through one fixed
 * table. A name is permitted only if it appears there exactly.
 */
#include "host/shell_permissions.h"

#include <algorithm>
#include <array>
#include <utility>

namespace qb {
namespace {

// Ten names map to nine operations, because both toggle_maximize spellings give kToggleMaximize.
constexpr std::array<std::pair<std::string_view, ShellOperation>, 10> kPermitted = {{
    {"event|listen", ShellOperation::kListen},
    {"event|unlisten", ShellOperation::kUnlisten},
    {"window|minimize", ShellOperation::kMinimize},
    {"window|toggle_maximize", ShellOperation::kToggleMaximize},
    {"window|internal_toggle_maximize", ShellOperation::kToggleMaximize},
    {"window|close", ShellOperation::kClose},
    {"window|set_always_on_top", ShellOperation::kSetAlwaysOnTop},
    {"window|start_dragging", ShellOperation::kStartDragging},
    {"dialog|open", ShellOperation::kOpenDialog},
    {"dialog|ask", ShellOperation::kAsk},
}};

}  // namespace

std::optional<ShellOperation> permitted_shell_operation(std::string_view name) {
  // Searches linearly, comparing each entry's name; the match is exact and case-sensitive, so
  // "Window|close" is refused.
  auto found =
      std::ranges::find(kPermitted, name, &std::pair<std::string_view, ShellOperation>::first);
  if (found == kPermitted.end()) return std::nullopt;
  return found->second;
}

std::string refused_operation_text(std::string_view name) {
  // For example, "dialog|save" gives "dialog|save is not allowed".
  return std::string(name) + " is not allowed";
}

}  // namespace qb
