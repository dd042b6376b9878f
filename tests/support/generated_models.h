// Whisper model files written once per test run into one temporary folder and
// shared by every test that needs them (writing costs more than loading).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/model_writer.h"

namespace qb::test {

struct GeneratedModel {
  std::filesystem::path path;
  ModelLayout layout;
};

// `spec` written as `name` into the shared folder; throws when it cannot be.
GeneratedModel generate_model(const std::string& name, const ModelSpec& spec);

// The sentence the shared parrot says: a listed word among others, one word twice.
const std::vector<std::string>& parrot_sentence();
// What a pass of it gives as its one segment: " " + the words joined by spaces.
std::string parrot_segment_text();

// 64/1/1 models: the parrot, random weights, and random weights stored as f32.
const GeneratedModel& micro_parrot_model();
const GeneratedModel& micro_random_model();
const GeneratedModel& micro_f32_model();

// A fresh file path in the shared folder, for damaged copies.
std::filesystem::path scratch_model_path(const std::string& name);

}  // namespace qb::test
