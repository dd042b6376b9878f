// The three speech models: their fixed catalogue, where their files live in
// the data folder, and whether one counts as installed. Installed is never
// stored: every caller asks the file system again.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_write.h"
#include "model/model_id.h"

namespace qb {

struct ModelEntry {
  std::string_view file_name;
  std::string_view label;
  std::string_view blurb;
  std::uint64_t approx_bytes;
  // 90 % of the approximate size: a finished download must hold at least this
  // much, an installed file strictly more.
  std::uint64_t min_bytes;
};

// In ModelId order. The blurbs' dot is U+00B7.
inline constexpr std::array<ModelEntry, 3> kModelCatalogue = {{
    {"ggml-tiny.en.bin", "Fast", "75 MB \u00b7 quickest beep, misses mumbling", 77'700'000,
     69'930'000},
    {"ggml-base.en.bin", "Balanced", "150 MB \u00b7 the right choice for most machines",
     147'950'000, 133'155'000},
    {"ggml-small.en.bin", "Accurate", "490 MB \u00b7 best in noise, wants a few cores", 487'600'000,
     438'840'000},
}};

inline constexpr std::array<ModelId, 3> kAllModels = {ModelId::kTiny, ModelId::kBase,
                                                      ModelId::kSmall};

inline const ModelEntry& catalogue_entry(ModelId id) {
  return kModelCatalogue[static_cast<std::size_t>(id)];
}

// <data folder>/models/<file name>
std::filesystem::path model_path(const std::filesystem::path& data_dir, ModelId id);
// The model file's path with its extension replaced by "part" (ggml-base.en.part).
std::filesystem::path partial_path(const std::filesystem::path& data_dir, ModelId id);
// The file standing at model_path is larger than the model's minimum; any
// failure to ask (no file, no folder) means not installed.
bool is_installed(ModelId id, const std::filesystem::path& data_dir);

struct ModelInfo {
  ModelId id;
  std::string label;
  std::string blurb;
  bool installed;
  std::uint64_t approx_bytes;
};

// The three rows in ModelId order, installed asked in that order.
std::vector<ModelInfo> model_catalogue(const std::filesystem::path& data_dir);
// Compact JSON array: {"size","label","blurb","installed","approxBytes"} per row.
std::string serialize_models(const std::vector<ModelInfo>& models);
void write_model_id(json::Writer& writer, ModelId id);

}  // namespace qb
