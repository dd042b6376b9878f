/*
 * Tests the model catalogue: the size rules of each entry, the JSON rows that describe the models
 * for a data folder, where finished and partial model files live under models/, and is_installed,
 * which judges a model only by the size of its own file.
 */
#include "model/catalogue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "support/sparse_model.h"
#include "support/temp_dir.h"

namespace qb {
namespace {

using test::TempDir;

using test::write_sparse_file;

TEST(ModelCatalogue, MinimumIsNinetyPercentOfTheApproximateSize) {
  for (const ModelEntry& entry : kModelCatalogue) {
    // This is the integer form of min = 0.9 × approx; for example, tiny has 77,700,000 × 9 / 10 =
    // 69,930,000.
    EXPECT_EQ(entry.min_bytes * 10, entry.approx_bytes * 9) << entry.file_name;
  }
}

// The rows are compact JSON in catalogue order (tiny, base, small), and each one is marked not
// installed because the folder is empty.
TEST(ModelCatalogue, RowsOfAFreshDataFolderAreAllNotInstalled) {
  TempDir dir;
  EXPECT_EQ(
      serialize_models(model_catalogue(dir.path())),
      R"([{"size":"tiny","label":"Fast","blurb":"75 MB · quickest beep, misses mumbling",)"
      R"("installed":false,"approxBytes":77700000},)"
      R"({"size":"base","label":"Balanced","blurb":"150 MB · the right choice for most machines",)"
      R"("installed":false,"approxBytes":147950000},)"
      R"({"size":"small","label":"Accurate","blurb":"490 MB · best in noise, wants a few cores",)"
      R"("installed":false,"approxBytes":487600000}])");
}

TEST(ModelCatalogue, PathsLiveInTheModelsFolder) {
  const std::filesystem::path data = "/data/q";
  struct Case {
    ModelId id;
    const char* model;
    const char* partial;
  };
  // File names follow ggml-<size>.en, with .bin for a finished model and .part for a download in
  // progress.
  for (const Case& c :
       {Case{ModelId::kTiny, "/data/q/models/ggml-tiny.en.bin", "/data/q/models/ggml-tiny.en.part"},
        Case{ModelId::kBase, "/data/q/models/ggml-base.en.bin", "/data/q/models/ggml-base.en.part"},
        Case{ModelId::kSmall, "/data/q/models/ggml-small.en.bin",
             "/data/q/models/ggml-small.en.part"}}) {
    EXPECT_EQ(model_path(data, c.id), c.model);
    EXPECT_EQ(partial_path(data, c.id), c.partial);
  }
}

TEST(IsInstalled, NeedsStrictlyMoreThanTheMinimum) {
  struct Case {
    ModelId id;
    std::uint64_t bytes;
    bool installed;
  };
  // The exact minimum (69,930,000 for tiny, 133,155,000 for base) is not enough; one byte more is.
  // Each case gets a new folder.
  for (const Case& c :
       {Case{ModelId::kTiny, 69'930'000, false}, Case{ModelId::kTiny, 69'930'001, true},
        Case{ModelId::kTiny, 0, false}, Case{ModelId::kBase, 133'155'000, false},
        Case{ModelId::kBase, 133'155'001, true}, Case{ModelId::kSmall, 438'840'001, true}}) {
    TempDir dir;
    write_sparse_file(model_path(dir.path(), c.id), c.bytes);
    EXPECT_EQ(is_installed(c.id, dir.path()), c.installed) << word(c.id) << " " << c.bytes;
    // Each model looks only at its own file.
    for (ModelId other : kAllModels) {
      if (other != c.id) {
        EXPECT_FALSE(is_installed(other, dir.path()));
      }
    }
  }
}

// The size is read through a symbolic link to its target. A dangling link or a directory at the
// model's name counts as not installed, and so does a missing models folder.
TEST(IsInstalled, FollowsLinksAndRefusesWhatIsNoModelFile) {
  TempDir dir;
  EXPECT_FALSE(is_installed(ModelId::kTiny, dir.path()));  // no models folder
  write_sparse_file(dir / "elsewhere.bin", 69'930'001);
  std::filesystem::create_directories(dir / "models");
  std::filesystem::create_symlink(dir / "elsewhere.bin", model_path(dir.path(), ModelId::kTiny));
  EXPECT_TRUE(is_installed(ModelId::kTiny, dir.path()));
  std::filesystem::create_symlink(dir / "missing.bin", model_path(dir.path(), ModelId::kBase));
  EXPECT_FALSE(is_installed(ModelId::kBase, dir.path()));
  std::filesystem::create_directories(model_path(dir.path(), ModelId::kSmall));
  EXPECT_FALSE(is_installed(ModelId::kSmall, dir.path()));
}

}  // namespace
}  // namespace qb
