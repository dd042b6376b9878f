/*
 * Writes each shared test model into one folder on its first request and hands out references to
 * it afterwards.
 */
#include "support/generated_models.h"

#include <stdexcept>
#include <utility>

#include "support/temp_dir.h"

namespace qb::test {
namespace {

// A function-local static, so the folder is made on first use and kept until the program ends.
TempDir& model_dir() {
  static TempDir dir;
  return dir;
}

}  // namespace

GeneratedModel generate_model(const std::string& name, const ModelSpec& spec) {
  GeneratedModel model{model_dir() / name, {}};
  auto layout = write_model_file(model.path, spec);
  if (!layout) {
    // Only the outermost error message reaches the test.
    throw std::runtime_error(layout.error().outermost());
  }
  model.layout = std::move(*layout);
  return model;
}

const std::vector<std::string>& parrot_sentence() {
  static const std::vector<std::string> words = {"oh", "damn", "it", "is", "so", "so", "cold"};
  return words;
}

std::string parrot_segment_text() {
  std::string text;
  for (const std::string& word : parrot_sentence()) {
    // Each word gets a leading space, giving " oh damn it is so so cold".
    text += " " + word;
  }
  return text;
}

const GeneratedModel& micro_parrot_model() {
  ModelSpec spec;
  spec.parrot_words = parrot_sentence();
  // Only the first call writes the file; later calls build a spec that goes unused.
  static const GeneratedModel model = generate_model("micro-parrot.bin", spec);
  return model;
}

const GeneratedModel& micro_random_model() {
  ModelSpec spec;
  spec.seed = 7;
  static const GeneratedModel model = generate_model("micro-random.bin", spec);
  return model;
}

const GeneratedModel& micro_f32_model() {
  ModelSpec spec;
  // ftype 0 stores the weight matrices as f32 rather than f16.
  spec.ftype = 0;
  static const GeneratedModel model = generate_model("micro-f32.bin", spec);
  return model;
}

std::filesystem::path scratch_model_path(const std::string& name) {
  return model_dir() / name;
}

}  // namespace qb::test
