#include "host/shell_permissions.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

struct PermissionCase {
  const char* name;
  bool permitted;
};

class ShellPermissionsTest : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(ShellPermissionsTest, OnlyTheOperationsThePageUsesArePermitted) {
  EXPECT_EQ(shell_operation_permitted(GetParam().name), GetParam().permitted) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, ShellPermissionsTest,
    ::testing::Values(
        PermissionCase{"event|listen", true}, PermissionCase{"event|unlisten", true},
        PermissionCase{"window|minimize", true}, PermissionCase{"window|toggle_maximize", true},
        PermissionCase{"window|internal_toggle_maximize", true},
        PermissionCase{"window|close", true}, PermissionCase{"window|set_always_on_top", true},
        PermissionCase{"window|start_dragging", true}, PermissionCase{"dialog|open", true},
        PermissionCase{"dialog|ask", true}, PermissionCase{"dialog|save", false},
        PermissionCase{"dialog|message", false}, PermissionCase{"window|set_size", false},
        PermissionCase{"window|set_title", false}, PermissionCase{"window|hide", false},
        PermissionCase{"event|emit", false}, PermissionCase{"fs|read_file", false},
        PermissionCase{"Window|minimize", false}, PermissionCase{"window|minimize ", false},
        PermissionCase{"", false}));

TEST(ShellPermissionsText, NamesTheOperation) {
  EXPECT_EQ(refused_operation_text("dialog|save"), "dialog|save is not allowed");
}

}  // namespace
}  // namespace qb
