/*
 * Serves recognition passes from a script instead of from audio. ScriptedModel holds the parsed
 * passes in one shared, read-only vector. Each recogniser it makes shares that vector but keeps
 * its own index, so every recogniser replays the script from the start independently. parse_script
 * reads the file, requires a JSON array, and converts each element with read_pass, stopping at the
 * first bad element.
 */
#include "transcribe/scripted_model.h"

#include <fmt/format.h>

#include <span>
#include <utility>

#include "base/json_read.h"
#include "base/regular_file.h"

namespace qb {
namespace {

class ScriptedRecognizer final : public Recognizer {
 public:
  explicit ScriptedRecognizer(std::shared_ptr<const std::vector<ScriptedPass>> passes)
      : passes_(std::move(passes)) {}

  Result<std::vector<std::string>> recognize(std::span<const float>, const PassParams&) override {
    // Once past the end of the script, every pass succeeds with no segments and the index stays
    // where it is.
    if (next_ >= passes_->size()) {
      return std::vector<std::string>{};
    }
    // The index advances before the failure check, so a null pass fails once and the next call
    // moves on to the pass after it.
    const ScriptedPass& pass = (*passes_)[next_++];
    if (!pass) {
      return fail(Error("scripted failure").context(kPassFailedError));
    }
    return *pass;
  }

 private:
  std::shared_ptr<const std::vector<ScriptedPass>> passes_;
  size_t next_ = 0;
};

class ScriptedModel final : public SpeechModel {
 public:
  explicit ScriptedModel(std::vector<ScriptedPass> passes)
      : passes_(std::make_shared<const std::vector<ScriptedPass>>(std::move(passes))) {}

  Result<std::unique_ptr<Recognizer>> make_recognizer() const override {
    return std::unique_ptr<Recognizer>(std::make_unique<ScriptedRecognizer>(passes_));
  }

 private:
  std::shared_ptr<const std::vector<ScriptedPass>> passes_;
};

// index counts from zero, but the messages count passes from one, so the fourth element is
// reported as "pass 4".
Result<ScriptedPass> read_pass(const json::Value& element, size_t index) {
  if (element.is_null()) {
    return ScriptedPass{};
  }
  if (!element.is_array()) {
    return fail(json::invalid_type(element, "a sequence of texts or null")
                    .context(fmt::format("pass {}", index + 1)));
  }
  std::vector<std::string> segments;
  for (const json::Value& segment : element) {
    if (!segment.is_string()) {
      return fail(
          json::invalid_type(segment, "a string").context(fmt::format("pass {}", index + 1)));
    }
    segments.push_back(segment.get<std::string>());
  }
  return ScriptedPass(std::move(segments));
}

Result<std::vector<ScriptedPass>> parse_script(const std::string& path) {
  QB_TRY_ASSIGN(std::string bytes, read_regular_file(path));
  QB_TRY_ASSIGN(json::Parsed parsed, json::parse_strict(bytes));
  if (!parsed.value.is_array()) {
    return fail(json::invalid_type(parsed.value, "a sequence of passes"));
  }
  std::vector<ScriptedPass> passes;
  for (size_t i = 0; i < parsed.value.size(); ++i) {
    QB_TRY_ASSIGN(ScriptedPass pass, read_pass(parsed.value[i], i));
    passes.push_back(std::move(pass));
  }
  return passes;
}

}  // namespace

std::shared_ptr<const SpeechModel> make_scripted_model(std::vector<ScriptedPass> passes) {
  return std::make_shared<ScriptedModel>(std::move(passes));
}

Result<std::vector<ScriptedPass>> read_recognition_script(const std::filesystem::path& path) {
  // Whatever fails, whether reading, JSON parsing or an element's type, the error gets the
  // script's path as its outermost context.
  auto passes = parse_script(path.string());
  if (!passes) {
    return fail(std::move(passes).error().context(
        fmt::format("Could not read the recognition script {}", path.string())));
  }
  return passes;
}

}  // namespace qb
