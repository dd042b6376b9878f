// A speech model whose recognisers return scripted texts instead of listening,
// for tests and the development host.
//
// Script file: one JSON array, one element per pass in order. An element is an
// array of segment texts (strings, possibly empty) or null for a pass that
// fails. Example: [["Hello"], ["Hello", " there."], [], null]
// Every recogniser made from the model starts at the first pass; passes after
// the last element give no segments.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "transcribe/recognizer.h"

namespace qb {

// One scripted pass: its segment texts, or nullopt for a failing pass.
using ScriptedPass = std::optional<std::vector<std::string>>;

std::shared_ptr<const SpeechModel> make_scripted_model(std::vector<ScriptedPass> passes);

// Error: "Could not read the recognition script <path>" above the reason.
Result<std::vector<ScriptedPass>> read_recognition_script(const std::filesystem::path& path);

}  // namespace qb
