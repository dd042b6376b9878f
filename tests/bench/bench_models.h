// Model files written once per benchmark run into a temporary folder.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tools/model_writer.h"

namespace qb::bench {

class BenchModelDir {
 public:
  // mkdtemp replaces the XXXXXX in the pattern in place and creates the folder, so path_ takes the
  // final name from the changed string.
  BenchModelDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quibbet-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~BenchModelDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  BenchModelDir(const BenchModelDir&) = delete;
  BenchModelDir& operator=(const BenchModelDir&) = delete;

  // Throws with the writer's outermost error, so a benchmark stops when it cannot build its model.
  std::filesystem::path write(const std::string& name, const test::ModelSpec& spec) const {
    const std::filesystem::path path = path_ / name;
    auto layout = test::write_model_file(path, spec);
    if (!layout) throw std::runtime_error(layout.error().outermost());
    return path;
  }

 private:
  std::filesystem::path path_;
};

// Created on the first call and removed when the program exits.
inline const BenchModelDir& bench_model_dir() {
  static BenchModelDir dir;
  return dir;
}

}  // namespace qb::bench
