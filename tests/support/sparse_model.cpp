/*
 * Makes large zero-filled files by resizing an empty file, so tests get model-sized files that
 * cost little disk where the file system supports sparse files.
 */
#include "support/sparse_model.h"

#include "model/catalogue.h"
#include "support/temp_dir.h"

namespace qb::test {

void write_sparse_file(const std::filesystem::path& path, std::uint64_t bytes) {
  std::filesystem::create_directories(path.parent_path());
  write_file(path, "");
  // resize_file extends the empty file with zeros without writing them.
  std::filesystem::resize_file(path, bytes);
}

std::filesystem::path install_sparse_model(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = model_path(data_dir, ModelId::kBase);
  write_sparse_file(path, 140'000'000);
  return path;
}

}  // namespace qb::test
