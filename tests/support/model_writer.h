// Writes whisper.cpp model files (legacy ggml format) for tests and benchmarks:
// no real weights can be had here, so the files carry made-up tokens and
// random weights of the real shapes, which costs the real compute.
//
// A "parrot" model emits a fixed sentence on every pass whatever the audio:
// its decoder's attention is all zero, so the next token depends only on the
// decoder position, and the decoder MLP is a lookup table from position to the
// next token (start-of-transcript -> " w1" -> ... -> " wN" -> end-of-text).
// The segment text is then " w1 w2 ... wN".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace qb::test {

struct ModelDims {
  int32_t state;
  int32_t heads;
  int32_t audio_layers;
  int32_t text_layers;  // not 2: whisper.cpp then treats the model as distilled
};

inline constexpr ModelDims kMicroDims{64, 1, 1, 1};  // ~8 MB, loads in ~0.1 s
inline constexpr ModelDims kTinyDims{384, 6, 4, 4};  // tiny.en
inline constexpr ModelDims kBaseDims{512, 8, 6, 6};  // base.en

// The catalogue sizes of the real files.
inline constexpr uint64_t kTinyEnFileSize = 77'704'715;
inline constexpr uint64_t kBaseEnFileSize = 147'964'211;

struct ModelSpec {
  ModelDims dims = kMicroDims;
  // Non-empty: a parrot model saying these words, each one vocabulary token
  // " word". Empty: random decoder weights (the text is arbitrary).
  std::vector<std::string> parrot_words;
  // Non-zero: the exact file size, reached by lengthening made-up tokens.
  uint64_t exact_size = 0;
  // 1 = f16 matrices (what whisper.cpp runs); 0 = f32 matrices, which whisper.cpp
  // loads and then aborts on in the encoder.
  int32_t ftype = 1;
  uint64_t seed = 1;
  // 51864 English-only (a parrot needs it), 51865 multilingual, 51866 large-v3.
  int32_t vocab_size = 51864;
  int32_t mels = 80;  // 128: large-v3
  // Every weight left as a hole in the file: all zero, written in no time and
  // costing no disk however large the shape, yet run by whisper.cpp at full cost.
  bool sparse_weights = false;
};

// Where the regions of a written file start, for tests that damage them.
struct TensorPlace {
  std::string name;
  uint64_t header_offset;
  uint64_t data_offset;
  uint64_t data_bytes;
};

struct ModelLayout {
  uint64_t hparams_offset = 0;  // the 11 hyper-parameters (after the magic)
  uint64_t filters_offset = 0;
  uint64_t vocab_offset = 0;
  uint64_t tensors_offset = 0;
  uint64_t file_size = 0;
  std::vector<TensorPlace> tensors;
};

Result<ModelLayout> write_model_file(const std::filesystem::path& path, const ModelSpec& spec);

}  // namespace qb::test
