/*
 * Loads a speech model through whisper.cpp and runs recognition passes over 16 kHz float samples.
 * load_whisper_model first checks the file and loads the ggml CPU back-end, then builds a context
 * without a decoding state. Each recogniser made from it gets its own whisper_state and shares the
 * context through a shared_ptr, so the model outlives whichever of them is freed last. A pass
 * decodes English once, greedily, using the thread count and audio context from PassParams, and
 * returns the text of each segment.
 */
#include "transcribe/whisper_model.h"

#include <fmt/format.h>
#include <whisper.h>

#include <climits>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "transcribe/cpu_backend.h"
#include "transcribe/model_file_check.h"

namespace qb {
namespace {

// These deleters let unique_ptr release the context and state through whisper.cpp's own free
// functions, not through delete.
struct ContextFree {
  void operator()(whisper_context* context) const { whisper_free(context); }
};
struct StateFree {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};
using ContextPtr = std::unique_ptr<whisper_context, ContextFree>;
using StatePtr = std::unique_ptr<whisper_state, StateFree>;

// Has the shape of a ggml log callback and drops each line it is given.
void discard_log_line(ggml_log_level, const char*, void*) {}

// The fixed recognition parameters; only the thread count and the audio
// context change per pass.
whisper_full_params pass_params(const PassParams& pass) {
  // Starts from the library's greedy defaults and overrides the fields that matter, so the rest
  // keep whisper.cpp's default values.
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.strategy = WHISPER_SAMPLING_GREEDY;
  params.greedy.best_of = 1;
  params.n_threads = pass.thread_count;
  params.translate = false;
  // Stops a pass from using earlier text as its prompt, so two passes over the same audio on one
  // state decode alike.
  params.no_context = true;
  params.single_segment = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.language = "en";
  params.suppress_blank = true;
  // No temperature fallback: a pass is decoded once, deterministically.
  params.temperature_inc = 0.0f;
  params.no_speech_thold = 0.4f;
  params.audio_ctx = pass.audio_ctx;
  return params;
}

class WhisperRecognizer final : public Recognizer {
 public:
  WhisperRecognizer(std::shared_ptr<whisper_context> context, StatePtr state)
      : context_(std::move(context)), state_(std::move(state)) {}

  Result<std::vector<std::string>> recognize(std::span<const float> samples,
                                             const PassParams& params) override {
    std::vector<std::string> segments;
    // Too little audio is a success with no segments, not an error, so the worker simply hears
    // nothing.
    if (samples.size() < kMinWhisperSamples) {
      return segments;
    }
    // whisper_full_with_state takes an int count, so anything above INT_MAX is refused rather than
    // narrowed.
    if (samples.size() > size_t{INT_MAX}) {
      return fail(Error("too many samples for one pass").context(kPassFailedError));
    }
    const whisper_full_params full = pass_params(params);
    const int status = whisper_full_with_state(context_.get(), state_.get(), full, samples.data(),
                                               static_cast<int>(samples.size()));
    if (status != 0) {
      return fail(Error(fmt::format("whisper_full_with_state returned {}", status))
                      .context(kPassFailedError));
    }
    const int count = whisper_full_n_segments_from_state(state_.get());
    // A negative count reserves nothing, and the loop below then never runs.
    segments.reserve(static_cast<size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
      const char* text = whisper_full_get_segment_text_from_state(state_.get(), i);
      // Null texts are skipped, so an index in the result need not match whisper's segment index.
      if (text != nullptr) {
        segments.emplace_back(text);
      }
    }
    return segments;
  }

 private:
  // Declared first so the state is freed before this holder lets the model go.
  std::shared_ptr<whisper_context> context_;
  StatePtr state_;
};

class WhisperSpeechModel final : public SpeechModel {
 public:
  explicit WhisperSpeechModel(ContextPtr context) : context_(std::move(context)) {}

  Result<std::unique_ptr<Recognizer>> make_recognizer() const override {
    // Each recogniser gets a fresh state over the shared context.
    StatePtr state(whisper_init_state(context_.get()));
    if (!state) {
      return fail(Error("whisper_init_state failed").context(kModelInitError));
    }
    return std::unique_ptr<Recognizer>(
        std::make_unique<WhisperRecognizer>(context_, std::move(state)));
  }

 private:
  std::shared_ptr<whisper_context> context_;
};

}  // namespace

void silence_whisper_logs() {
  // call_once installs the callbacks once, even if several threads load at the same time.
  static std::once_flag once;
  std::call_once(once, [] {
    whisper_log_set(discard_log_line, nullptr);
    ggml_log_set(discard_log_line, nullptr);
  });
}

Result<std::shared_ptr<const SpeechModel>> load_whisper_model(const std::filesystem::path& path) {
  const std::string user_message = fmt::format(
      "Could not load the speech model at {}. Re-download it in Settings.", path.string());
  silence_whisper_logs();
  auto checked = check_model_file(path);
  if (!checked) {
    return fail(std::move(checked).error().context(user_message));
  }
  // The back-end error is passed on without the user message, so kCpuBackendError stays outermost.
  if (auto backend = load_cpu_backend(); !backend) {
    return fail(std::move(backend).error());
  }

  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  // The context is made without state, since each recogniser creates its own.
  ContextPtr context(whisper_init_from_file_with_params_no_state(path.c_str(), params));
  if (!context) {
    return fail(Error("whisper.cpp could not load the file").context(user_message));
  }
  return std::shared_ptr<const SpeechModel>(
      std::make_shared<WhisperSpeechModel>(std::move(context)));
}

}  // namespace qb
