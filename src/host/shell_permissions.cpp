#include "host/shell_permissions.h"

#include <algorithm>
#include <array>

namespace qb {
namespace {

constexpr std::array<std::string_view, 10> kPermitted = {
    "event|listen",
    "event|unlisten",
    "window|minimize",
    "window|toggle_maximize",
    "window|internal_toggle_maximize",
    "window|close",
    "window|set_always_on_top",
    "window|start_dragging",
    "dialog|open",
    "dialog|ask",
};

}  // namespace

bool shell_operation_permitted(std::string_view name) {
  return std::ranges::find(kPermitted, name) != kPermitted.end();
}

std::string refused_operation_text(std::string_view name) {
  return std::string(name) + " is not allowed";
}

}  // namespace qb
