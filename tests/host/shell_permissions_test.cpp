/*
 * Checks permitted_shell_operation, the allow-list that maps a shell operation name to its
 * operation, or to nothing when the name is refused. Matching is exact, so a change of case or a
 * trailing space is refused. Two toggle names map to the same operation. refused_operation_text
 * builds the text that names a refused operation.
 */
#include "host/shell_permissions.h"

#include <gtest/gtest.h>

#include <optional>

namespace qb {
namespace {

struct PermissionCase {
  const char* name;
  std::optional<ShellOperation> operation;
};

class ShellPermissionsTest : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(ShellPermissionsTest, OnlyTheOperationsThePageUsesArePermitted) {
  // The name is printed on failure, since these cases carry no separate label.
  EXPECT_EQ(permitted_shell_operation(GetParam().name), GetParam().operation) << GetParam().name;
}

// Names outside the list map to nothing, whether they are real operations in a known category or
// names from another category.
INSTANTIATE_TEST_SUITE_P(
    Operations, ShellPermissionsTest,
    ::testing::Values(
        PermissionCase{"event|listen", ShellOperation::kListen},
        PermissionCase{"event|unlisten", ShellOperation::kUnlisten},
        PermissionCase{"window|minimize", ShellOperation::kMinimize},
        PermissionCase{"window|toggle_maximize", ShellOperation::kToggleMaximize},
        PermissionCase{"window|internal_toggle_maximize", ShellOperation::kToggleMaximize},
        PermissionCase{"window|close", ShellOperation::kClose},
        PermissionCase{"window|set_always_on_top", ShellOperation::kSetAlwaysOnTop},
        PermissionCase{"window|start_dragging", ShellOperation::kStartDragging},
        PermissionCase{"dialog|open", ShellOperation::kOpenDialog},
        PermissionCase{"dialog|ask", ShellOperation::kAsk},
        PermissionCase{"dialog|save", std::nullopt}, PermissionCase{"dialog|message", std::nullopt},
        PermissionCase{"window|set_size", std::nullopt},
        PermissionCase{"window|set_title", std::nullopt},
        PermissionCase{"window|hide", std::nullopt}, PermissionCase{"event|emit", std::nullopt},
        PermissionCase{"fs|read_file", std::nullopt},
        PermissionCase{"Window|minimize", std::nullopt},
        PermissionCase{"window|minimize ", std::nullopt}, PermissionCase{"", std::nullopt}));

TEST(ShellPermissionsText, NamesTheOperation) {
  EXPECT_EQ(refused_operation_text("dialog|save"), "dialog|save is not allowed");
}

}  // namespace
}  // namespace qb
