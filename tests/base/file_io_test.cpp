/*
 * Tests for write_whole_file, which must truncate an existing file, create a missing one and, when
 * the folder is absent, fail with an outermost error that includes the path. Each test uses its
 * own TempDir.
 */
#include "base/file_io.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace qb {
namespace {

TEST(WriteWholeFile, ReplacesALongerFileEntirely) {
  test::TempDir dir;
  auto path = dir / "data.json.tmp";
  // The 1000-byte file shrinks to exactly two bytes, so nothing from the old contents is left
  // behind.
  test::write_file(path, std::string(1000, 'x'));
  ASSERT_TRUE(write_whole_file(path, "{}"));
  EXPECT_EQ(test::read_file(path), "{}");
}

TEST(WriteWholeFile, CreatesAMissingFile) {
  test::TempDir dir;
  ASSERT_TRUE(write_whole_file(dir / "new.json", "[1]"));
  EXPECT_EQ(test::read_file(dir / "new.json"), "[1]");
}

TEST(WriteWholeFile, AMissingFolderIsReportedWithThePath) {
  test::TempDir dir;
  auto path = dir / "absent" / "x.json";
  auto written = write_whole_file(path, "{}");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().outermost(), "Could not write " + path.string());
}

}  // namespace
}  // namespace qb
