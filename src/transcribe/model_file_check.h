// Structural check of a ggml whisper model file before whisper.cpp sees it.
// whisper.cpp's loader aborts, crashes, hangs or silently accepts some damaged
// files, so the program walks the whole layout first: header, hyper-parameters
// (only the dimensions of whisper.cpp's published models), mel filters,
// vocabulary, every tensor's header and size, and the exact end of the file.
// Weights are skipped, never read, so the walk takes a few ms.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace qb {

// The hyper-parameters of a whisper model file, in file order.
struct WhisperHyperParams {
  int32_t n_vocab = 0;
  int32_t n_audio_ctx = 0;
  int32_t n_audio_state = 0;
  int32_t n_audio_head = 0;
  int32_t n_audio_layer = 0;
  int32_t n_text_ctx = 0;
  int32_t n_text_state = 0;
  int32_t n_text_head = 0;
  int32_t n_text_layer = 0;
  int32_t n_mels = 0;
  int32_t ftype = 0;
};

// What a successful walk found.
struct ModelFileFacts {
  WhisperHyperParams hparams;
  int32_t vocab_count = 0;  // tokens stored in the file (whisper adds the rest)
  int32_t tensor_count = 0;
  uint64_t file_size = 0;
};

// The file magic ("ggml") and the only weight type this build runs: f16. f32
// models load but abort in the encoder; quantised types are not offered.
inline constexpr uint32_t kWhisperFileMagic = 0x67676d6c;
inline constexpr int32_t kWhisperFtypeF16 = 1;

// Walks the file at `path`. Error: one line saying where the file is damaged
// (callers put the user's message on top).
Result<ModelFileFacts> check_model_file(const std::filesystem::path& path);

}  // namespace qb
