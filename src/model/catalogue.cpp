/*
 * Derives model file paths and installed status from the fixed catalogue and turns catalogue rows
 * into the JSON array sent to the page. Installed status is read from the file system each time
 * model_catalogue runs.
 */
#include "model/catalogue.h"

#include <sys/stat.h>

namespace qb {

std::filesystem::path model_path(const std::filesystem::path& data_dir, ModelId id) {
  return data_dir / "models" / catalogue_entry(id).file_name;
}

std::filesystem::path partial_path(const std::filesystem::path& data_dir, ModelId id) {
  // Only the last extension is replaced: ggml-base.en.bin becomes ggml-base.en.part.
  return model_path(data_dir, id).replace_extension("part");
}

bool is_installed(ModelId id, const std::filesystem::path& data_dir) {
  // stat() rather than std::filesystem::file_size: the size of whatever
  // stands there, a folder included, the way delete_model sees it.
  struct stat info {};
  if (::stat(model_path(data_dir, id).c_str(), &info) != 0) return false;
  // The test is strictly greater: a tiny model of exactly 69,930,000 bytes does not count as
  // installed.
  return static_cast<std::uint64_t>(info.st_size) > catalogue_entry(id).min_bytes;
}

std::vector<ModelInfo> model_catalogue(const std::filesystem::path& data_dir) {
  std::vector<ModelInfo> rows;
  rows.reserve(kAllModels.size());
  for (ModelId id : kAllModels) {
    const ModelEntry& entry = catalogue_entry(id);
    // Label and blurb are copied into owned strings, so each row stands apart from the catalogue.
    rows.push_back({id, std::string(entry.label), std::string(entry.blurb),
                    is_installed(id, data_dir), entry.approx_bytes});
  }
  return rows;
}

void write_model_id(json::Writer& writer, ModelId id) {
  writer.string(word(id));
}

std::string serialize_models(const std::vector<ModelInfo>& models) {
  json::Writer w;
  w.begin_array();
  for (const ModelInfo& row : models) {
    w.begin_object();
    // The model id goes under the key "size", written as the id's word.
    w.key("size");
    write_model_id(w, row.id);
    w.key("label").string(row.label);
    w.key("blurb").string(row.blurb);
    w.key("installed").boolean(row.installed);
    w.key("approxBytes").number(row.approx_bytes);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

}  // namespace qb
