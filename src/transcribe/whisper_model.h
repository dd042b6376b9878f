// whisper.cpp behind the recogniser seam. The model file is checked
// structurally (model_file_check.h) before whisper.cpp's loader sees it, since
// the loader crashes, aborts or hangs on some damaged files.
#pragma once

#include <filesystem>
#include <memory>

#include "base/error.h"
#include "transcribe/recognizer.h"

namespace qb {

// whisper.cpp reads the mel window 200 samples past the first one: a shorter
// buffer is a heap over-read. Passes over fewer samples give no segments
// (whisper.cpp finds none under ~0.11 s anyway) without calling it.
inline constexpr size_t kMinWhisperSamples = 201;

// Installs log callbacks that discard every line of whisper.cpp and ggml.
// Idempotent; load_whisper_model calls it before its first load.
void silence_whisper_logs();

// Checks and loads the model file (CPU only, no flash attention, no DTW).
// Error outermost: "Could not load the speech model at <path>. Re-download it in Settings.",
// or kCpuBackendError when no ggml CPU back-end loads.
Result<std::shared_ptr<const SpeechModel>> load_whisper_model(const std::filesystem::path& path);

}  // namespace qb
