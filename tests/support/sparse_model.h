// Files of a model's size that cost no disk: sparse, all zeros.
#pragma once

#include <cstdint>
#include <filesystem>

namespace qb::test {

// A file of exactly `bytes`, its folders made as needed.
void write_sparse_file(const std::filesystem::path& path, std::uint64_t bytes);

// The base model, of the catalogue's size, in `data_dir`'s models folder: the
// scripted recogniser does not read it, but starting a session wants the
// chosen model installed. Returns its path.
std::filesystem::path install_sparse_model(const std::filesystem::path& data_dir);

}  // namespace qb::test
