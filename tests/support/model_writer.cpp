/*
 * Writes synthetic Whisper model files: magic, hyperparameters, mel filterbank, vocabulary, then
 * every tensor. Tensor contents are described by TensorDef fill functions of the element index, so
 * large tensors are streamed in chunks or, with sparse_weights, left as file holes. A model is
 * either random, with weights from a seeded hash, or a parrot, whose decoder plan_parrot and
 * parrot_decoder_tensors build by hand so that greedy decoding repeats a fixed word list.
 * write_model_file sizes the file first, pads the vocabulary when an exact size is asked for, and
 * returns a ModelLayout recording where each part landed.
 */
#include "support/model_writer.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace qb::test {
namespace {

constexpr int32_t kEnglishVocab = 51864;
constexpr int32_t kAudioCtx = 1500;
constexpr int32_t kTextCtx = 448;
constexpr int32_t kFftBins = 201;
constexpr int32_t kEot = 50256;
constexpr int32_t kSot = 50257;
constexpr int32_t kSpaceToken = 220;
// Made-up word tokens start at kFirstWordToken, below kEot, so in vocabulary() they take the place
// of ordinary decimal tokens.
constexpr int32_t kFirstWordToken = 1000;

// Parrot scales: token and position embeddings have norm kEmbed, the MLP
// lookup units switch between +kGate (match) and -kGate (GELU gives ~0).
constexpr float kEmbed = 4.0f;
constexpr float kGate = 10.0f;

using Fill = std::function<float(uint64_t index)>;

// One tensor before it is written: fill gives element i in storage order, with the first extent of
// ne varying fastest.
struct TensorDef {
  std::string name;
  int32_t type;  // 0 f32, 1 f16
  std::vector<int64_t> ne;
  Fill fill;

  uint64_t elements() const {
    uint64_t count = 1;
    for (int64_t extent : ne) {
      count *= uint64_t(extent);
    }
    return count;
  }
  // f32 takes 4 bytes per element and every other type is counted as 2.
  uint64_t data_bytes() const { return elements() * (type == 0 ? 4 : 2); }
  // 12 bytes for the dimension count, name length and type, 4 per extent, then the name, in the
  // order write_tensor writes them.
  uint64_t header_bytes() const { return 12 + 4 * ne.size() + name.size(); }
};

uint64_t mix64(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Uniform in [-scale, scale], a pure function of (seed, tensor, index) so that
// tensors can be written in chunks.
Fill random_fill(uint64_t seed, uint64_t tensor, float scale) {
  // Mixing seed and tensor number into one key gives each tensor its own stream, and each element
  // is hashed from its index alone, so any chunk can be computed on its own.
  const uint64_t key = mix64(seed * 1000003 + tensor);
  return [key, scale](uint64_t index) {
    const uint64_t bits = mix64(key ^ mix64(index));
    // The top 24 bits over 2^24 give an exactly representable float in [0, 1), which the next line
    // maps onto the scale.
    const float unit = float(bits >> 40) / float(1ULL << 24);  // [0, 1)
    return (unit * 2.0f - 1.0f) * scale;
  };
}

Fill constant_fill(float value) {
  return [value](uint64_t) { return value; };
}

// Converts a float to IEEE half precision, rounding to nearest with ties to even.
uint16_t to_half(float value) {
  uint32_t x;
  std::memcpy(&x, &value, sizeof x);
  const uint32_t sign = (x >> 16) & 0x8000u;
  const int32_t raw_exp = int32_t((x >> 23) & 0xff);
  uint32_t mant = x & 0x7fffffu;
  if (raw_exp == 0xff) {
    // Infinity stays infinity and any NaN becomes a quiet NaN, with the sign kept.
    return uint16_t(sign | 0x7c00u | (mant ? 0x200u : 0u));
  }
  const int32_t exp = raw_exp - 127 + 15;
  // Too large for a half: becomes infinity of the same sign.
  if (exp >= 31) {
    return uint16_t(sign | 0x7c00u);
  }
  // Below the normal half range the implicit leading 1 is restored and the mantissa shifted into a
  // subnormal, or the value flushes to signed zero when even that underflows.
  if (exp <= 0) {
    if (exp < -10) {
      return uint16_t(sign);
    }
    mant |= 0x800000u;
    // exp 0 shifts 14 bits and exp -10 shifts 24, keeping at most the top 10 significant bits.
    const int shift = 14 - exp;
    uint32_t half = mant >> shift;
    const uint32_t rest = mant & ((1u << shift) - 1);
    const uint32_t middle = 1u << (shift - 1);
    // Round half to even on the dropped bits; a carry out of the subnormal range lands on the
    // smallest normal.
    if (rest > middle || (rest == middle && (half & 1))) {
      ++half;
    }
    return uint16_t(sign | half);
  }
  // Normal case: keeps the top 10 mantissa bits, the dropped 13 decide rounding, and a carry into
  // the exponent stays correct, up to infinity.
  uint32_t half = sign | (uint32_t(exp) << 10) | (mant >> 13);
  const uint32_t rest = mant & 0x1fffu;
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1))) {
    ++half;
  }
  return uint16_t(half);
}

// Slaney-style mel filterbank for 16 kHz audio, n_fft 400 (librosa's default).
std::vector<float> mel_filters(int32_t mels) {
  // Linear below 1000 Hz at 200/3 Hz per mel, so 1000 Hz is mel 15; logarithmic above.
  auto hz_to_mel = [](double hz) {
    const double linear = hz / (200.0 / 3.0);
    if (hz < 1000.0) {
      return linear;
    }
    return 15.0 + std::log(hz / 1000.0) / (std::log(6.4) / 27.0);
  };
  auto mel_to_hz = [](double mel) {
    if (mel < 15.0) {
      return mel * (200.0 / 3.0);
    }
    return 1000.0 * std::exp((std::log(6.4) / 27.0) * (mel - 15.0));
  };
  // mels + 2 edge points evenly spaced in mel from 0 to 8000 Hz; filter m rises from point m to
  // m+1 and falls to m+2.
  std::vector<double> points(size_t(mels) + 2);
  const double top = hz_to_mel(8000.0);
  for (int i = 0; i < mels + 2; ++i) {
    points[i] = mel_to_hz(top * i / (mels + 1));
  }
  std::vector<float> weights(size_t(mels) * kFftBins);
  for (int m = 0; m < mels; ++m) {
    // Scales each triangle by 2 over its width in Hz, so the wider high filters get lower peaks.
    const double norm = 2.0 / (points[m + 2] - points[m]);
    for (int k = 0; k < kFftBins; ++k) {
      // Bin k sits at k·8000/200 Hz, e.g. bin 100 at 4000 Hz.
      const double hz = k * 8000.0 / (kFftBins - 1);
      const double lower = (hz - points[m]) / (points[m + 1] - points[m]);
      const double upper = (points[m + 2] - hz) / (points[m + 2] - points[m + 1]);
      // Outside the triangle one of the slopes is negative, and clamping makes the weight zero.
      weights[size_t(m) * kFftBins + k] = float(std::max(0.0, std::min(lower, upper)) * norm);
    }
  }
  return weights;
}

// A unit vector with zero mean: +1/sqrt2, -1/sqrt2 on dimensions 2d, 2d+1.
// Zero mean keeps it unchanged (up to scale) by layer normalisation.
float direction(int32_t d, int64_t dim) {
  constexpr float kHalfRoot = 0.70710678f;
  // Distinct d use disjoint pairs of dimensions, so their vectors are orthogonal; when 2d+1
  // reaches the state size the pair does not exist and the vector is all zeros.
  if (dim == 2 * int64_t{d}) {
    return kHalfRoot;
  }
  if (dim == 2 * int64_t{d} + 1) {
    return -kHalfRoot;
  }
  return 0.0f;
}

// The parrot's decoding table: at position p the input token is inputs[p] and
// the wanted output is outputs[p]; each token and each position has its own
// direction in the state space.
struct ParrotPlan {
  std::vector<int32_t> inputs;
  std::vector<int32_t> outputs;
  // Token id to direction number, shared by inputs and outputs; position directions begin at
  // first_position_direction, after all token directions.
  std::map<int32_t, int32_t> token_direction;
  int32_t first_position_direction = 0;
  // Word to token id, numbered from kFirstWordToken in first-seen order.
  std::map<std::string, int32_t> word_tokens;
};

Result<ParrotPlan> plan_parrot(const std::vector<std::string>& words, int32_t state) {
  ParrotPlan plan;
  int32_t next_direction = 0;
  // Gives a token the next free direction the first time it is seen; a repeat keeps its first one.
  auto direction_of = [&](int32_t token) {
    if (!plan.token_direction.contains(token)) {
      plan.token_direction[token] = next_direction++;
    }
  };
  // SOT and EOT take directions 0 and 1.
  direction_of(kSot);
  direction_of(kEot);
  std::vector<int32_t> sentence;
  for (const std::string& word : words) {
    if (word.empty() || word.find(' ') != std::string::npos) {
      return fail(fmt::format("parrot word \"{}\" must be one non-empty word", word));
    }
    // emplace keeps the first id of a repeated word, so "so" in the shared sentence is one token
    // used twice.
    auto [it, added] =
        plan.word_tokens.emplace(word, kFirstWordToken + int32_t(plan.word_tokens.size()));
    direction_of(it->second);
    sentence.push_back(it->second);
  }
  // For the shared seven-word sentence with one repeat: 2 + 6 token directions, so positions start
  // at direction 8; inputs are SOT and the seven words, outputs the seven words and EOT, 8 of
  // each.
  plan.first_position_direction = next_direction;
  plan.inputs.push_back(kSot);
  for (int32_t token : sentence) {
    plan.outputs.push_back(token);
    plan.inputs.push_back(token);
  }
  plan.outputs.push_back(kEot);
  const int64_t directions = next_direction + int64_t(plan.inputs.size());
  // Each direction needs two dimensions: the shared sentence needs 8 + 8 = 16 directions, so 32
  // dimensions, within state 64. The last test bounds the positions by the 4·state MLP units, one
  // per position.
  if (words.empty() || 2 * directions > state || int64_t(plan.inputs.size()) > 4 * int64_t{state}) {
    return fail(fmt::format("a parrot of state {} says 1 to about {} words", state, state / 4 - 2));
  }
  return plan;
}

void add_attention(std::vector<TensorDef>& out, const std::string& prefix, int32_t s, int32_t wtype,
                   const std::function<Fill(float scale)>& matrix, const Fill& zero) {
  // matrix(scale) decides each projection's fill, so the parrot passes one that ignores the scale
  // and gives zeros.
  const float scale = 1.0f / std::sqrt(float(s));
  out.push_back({prefix + "_ln.weight", 0, {s}, constant_fill(1.0f)});
  out.push_back({prefix + "_ln.bias", 0, {s}, zero});
  out.push_back({prefix + ".query.weight", wtype, {s, s}, matrix(scale)});
  out.push_back({prefix + ".query.bias", 0, {s}, zero});
  // The key projection gets no bias tensor.
  out.push_back({prefix + ".key.weight", wtype, {s, s}, matrix(scale)});
  out.push_back({prefix + ".value.weight", wtype, {s, s}, matrix(scale)});
  out.push_back({prefix + ".value.bias", 0, {s}, zero});
  out.push_back({prefix + ".out.weight", wtype, {s, s}, matrix(scale)});
  out.push_back({prefix + ".out.bias", 0, {s}, zero});
}

void add_mlp(std::vector<TensorDef>& out, const std::string& prefix, int32_t s, int32_t wtype,
             Fill up, Fill up_bias, Fill down) {
  out.push_back({prefix + "mlp_ln.weight", 0, {s}, constant_fill(1.0f)});
  out.push_back({prefix + "mlp_ln.bias", 0, {s}, constant_fill(0.0f)});
  out.push_back({prefix + "mlp.0.weight", wtype, {s, 4 * s}, std::move(up)});
  out.push_back({prefix + "mlp.0.bias", 0, {4 * s}, std::move(up_bias)});
  out.push_back({prefix + "mlp.2.weight", wtype, {4 * s, s}, std::move(down)});
  out.push_back({prefix + "mlp.2.bias", 0, {s}, constant_fill(0.0f)});
}

std::vector<TensorDef> encoder_tensors(const ModelSpec& spec, int32_t wtype, uint64_t& counter) {
  const int32_t s = spec.dims.state;
  // counter numbers each random tensor in creation order and carries on into the random decoder,
  // so encoder and decoder tensors never share a stream.
  auto random = [&](float scale) { return random_fill(spec.seed, counter++, scale); };
  const Fill zero = constant_fill(0.0f);
  std::vector<TensorDef> out;
  out.push_back({"encoder.positional_embedding", 0, {s, kAudioCtx}, random(0.1f)});
  out.push_back({"encoder.conv1.weight",
                 wtype,
                 {3, spec.mels, s},
                 random(1.0f / std::sqrt(3.0f * spec.mels))});
  out.push_back({"encoder.conv1.bias", 0, {1, s}, zero});
  out.push_back({"encoder.conv2.weight", wtype, {3, s, s}, random(1.0f / std::sqrt(3.0f * s))});
  out.push_back({"encoder.conv2.bias", 0, {1, s}, zero});
  out.push_back({"encoder.ln_post.weight", 0, {s}, constant_fill(1.0f)});
  out.push_back({"encoder.ln_post.bias", 0, {s}, zero});
  for (int32_t i = 0; i < spec.dims.audio_layers; ++i) {
    const std::string block = fmt::format("encoder.blocks.{}.", i);
    add_mlp(out, block, s, wtype, random(1.0f / std::sqrt(float(s))), zero,
            random(1.0f / std::sqrt(4.0f * s)));
    add_attention(out, block + "attn", s, wtype, random, zero);
  }
  return out;
}

std::vector<TensorDef> random_decoder_tensors(const ModelSpec& spec, int32_t wtype,
                                              uint64_t& counter) {
  const int32_t s = spec.dims.state;
  auto random = [&](float scale) { return random_fill(spec.seed, counter++, scale); };
  const Fill zero = constant_fill(0.0f);
  std::vector<TensorDef> out;
  out.push_back({"decoder.positional_embedding", 0, {s, kTextCtx}, random(0.1f)});
  // Uses spec.vocab_size, unlike the parrot, which needs the English vocabulary.
  out.push_back({"decoder.token_embedding.weight", wtype, {s, spec.vocab_size}, random(0.1f)});
  out.push_back({"decoder.ln.weight", 0, {s}, constant_fill(1.0f)});
  out.push_back({"decoder.ln.bias", 0, {s}, zero});
  for (int32_t i = 0; i < spec.dims.text_layers; ++i) {
    const std::string block = fmt::format("decoder.blocks.{}.", i);
    add_mlp(out, block, s, wtype, random(1.0f / std::sqrt(float(s))), zero,
            random(1.0f / std::sqrt(4.0f * s)));
    add_attention(out, block + "attn", s, wtype, random, zero);
    add_attention(out, block + "cross_attn", s, wtype, random, zero);
  }
  return out;
}

// Every attention weight is zero, so each block adds only its MLP output. The
// input at position p is a·u(token) + a·v(p); layer normalisation scales it by
// sqrt(s / 2a²). MLP unit p fires only on v(p) and replaces the input with
// a·u(next token); the final normalisation and the tied token embedding then
// give that token a logit of a·sqrt(s) and every other token 0 or less.
std::vector<TensorDef> parrot_decoder_tensors(const ModelSpec& spec, const ParrotPlan& plan,
                                              int32_t wtype) {
  const int32_t s = spec.dims.state;
  const int64_t steps = int64_t(plan.inputs.size());
  const int32_t position0 = plan.first_position_direction;
  const Fill zero = constant_fill(0.0f);
  // input_sigma is the standard deviation of a·u + a·v over s dimensions: two orthogonal zero-mean
  // vectors of norm a give norm² 2a², so a = 4 and s = 64 give about 0.707.
  const float input_sigma = std::sqrt(2.0f * kEmbed * kEmbed / float(s));
  // After layer normalisation the input dotted with up_gain·v(p) is 2·kGate at its own position
  // and 0 elsewhere; with the -kGate bias, unit p sees 3.54·4/0.707 - 10 = 10 and every other unit
  // sees -10.
  const float up_gain = 2.0f * kGate * input_sigma / kEmbed;
  auto token_dir = [&plan](int32_t token) { return plan.token_direction.at(token); };

  std::vector<TensorDef> out;
  // Element i is dimension i % s of position i / s; positions past the plan stay zero.
  out.push_back({"decoder.positional_embedding", 0, {s, kTextCtx}, [=](uint64_t i) {
                   const int64_t position = int64_t(i) / s;
                   if (position >= steps) {
                     return 0.0f;
                   }
                   return kEmbed * direction(position0 + int32_t(position), int64_t(i) % s);
                 }});
  out.push_back(
      {"decoder.token_embedding.weight", wtype, {s, kEnglishVocab}, [=, &plan](uint64_t i) {
         auto found = plan.token_direction.find(int32_t(int64_t(i) / s));
         if (found == plan.token_direction.end()) {
           return 0.0f;
         }
         return kEmbed * direction(found->second, int64_t(i) % s);
       }});
  out.push_back({"decoder.ln.weight", 0, {s}, constant_fill(1.0f)});
  out.push_back({"decoder.ln.bias", 0, {s}, zero});
  auto zero_matrix = [&](float) { return zero; };
  for (int32_t layer = 0; layer < spec.dims.text_layers; ++layer) {
    const std::string block = fmt::format("decoder.blocks.{}.", layer);
    // Only block 0 does the lookup; later blocks have all-zero MLPs and attention, so they leave
    // the residual unchanged.
    if (layer == 0) {
      Fill up = [=](uint64_t i) {
        // Row i / s of the up matrix is unit i / s, one unit per position.
        const int64_t unit = int64_t(i) / s;
        if (unit >= steps) {
          return 0.0f;
        }
        return up_gain * direction(position0 + int32_t(unit), int64_t(i) % s);
      };
      Fill up_bias = [=](uint64_t unit) { return int64_t(unit) < steps ? -kGate : 0.0f; };
      Fill down = [=, &plan](uint64_t i) {
        // The down matrix is indexed dimension-major: i / 4s is the output dimension and i % 4s
        // the unit.
        const int64_t dim = int64_t(i) / (4 * int64_t{s});
        const int64_t unit = int64_t(i) % (4 * int64_t{s});
        if (unit >= steps) {
          return 0.0f;
        }
        const float wanted = kEmbed * direction(token_dir(plan.outputs[unit]), dim);
        const float input = kEmbed * (direction(token_dir(plan.inputs[unit]), dim) +
                                      direction(position0 + int32_t(unit), dim));
        // A firing unit outputs about kGate, so it adds wanted - input to the residual, turning
        // a·u(input) + a·v(p) into a·u(output).
        return (wanted - input) / kGate;
      };
      add_mlp(out, block, s, wtype, up, up_bias, down);
    } else {
      add_mlp(out, block, s, wtype, zero, zero, zero);
    }
    add_attention(out, block + "attn", s, wtype, zero_matrix, zero);
    add_attention(out, block + "cross_attn", s, wtype, zero_matrix, zero);
  }
  return out;
}

std::vector<std::string> vocabulary(int32_t size,
                                    const std::map<std::string, int32_t>& word_tokens) {
  std::vector<std::string> tokens(static_cast<size_t>(size));
  for (int32_t id = 0; id < size; ++id) {
    // Made-up tokens are their decimal id: unique, and never " word".
    tokens[id] = id < kEot ? std::to_string(id) : fmt::format("[_extra_token_{}]", id);
  }
  // These overrides index up to kSot, so size must exceed it; word tokens then replace decimal ids
  // from kFirstWordToken on.
  tokens[kSpaceToken] = " ";
  tokens[kEot] = "<|endoftext|>";
  tokens[kSot] = "<|startoftranscript|>";
  for (const auto& [word, id] : word_tokens) {
    tokens[id] = " " + word;
  }
  return tokens;
}

bool is_padding_token(int32_t id, const std::map<std::string, int32_t>& word_tokens) {
  // Padding goes only on decimal tokens: ids from kEot up, the space token and the parrot's words
  // keep their text.
  if (id >= kEot || id == kSpaceToken) {
    return false;
  }
  return id < kFirstWordToken || id >= kFirstWordToken + int32_t(word_tokens.size());
}

// Lengthens the made-up tokens (with '~', so they stay unique) by `extra` bytes in all.
void pad_vocabulary(std::vector<std::string>& tokens, uint64_t extra,
                    const std::map<std::string, int32_t>& word_tokens) {
  uint64_t eligible = 0;
  for (int32_t id = 0; id < int32_t(tokens.size()); ++id) {
    eligible += is_padding_token(id, word_tokens);
  }
  // Spreads extra evenly and gives the first rest eligible tokens one byte more, e.g. 10 bytes
  // over 4 tokens gives 3, 3, 2, 2.
  const uint64_t each = extra / eligible;
  uint64_t rest = extra % eligible;
  for (int32_t id = 0; id < int32_t(tokens.size()); ++id) {
    if (!is_padding_token(id, word_tokens)) {
      continue;
    }
    tokens[id].append(each + (rest > 0 ? 1 : 0), '~');
    if (rest > 0) {
      --rest;
    }
  }
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

class Output {
 public:
  explicit Output(std::FILE* file) : file_(file) {}
  uint64_t offset() const { return offset_; }
  bool ok() const { return ok_; }
  void bytes(const void* data, size_t size) {
    // A failed write makes ok_ false for good, but offset_ still advances, so the offsets of later
    // parts stay as planned.
    ok_ = ok_ && std::fwrite(data, 1, size, file_) == size;
    offset_ += size;
  }
  void i32(int32_t value) { bytes(&value, sizeof value); }
  void u32(uint32_t value) { bytes(&value, sizeof value); }
  // Leaves a hole of `size` zero bytes; the file is lengthened over a hole at
  // its end by finish().
  void skip(uint64_t size) {
    // Seeking forward past the end writes nothing and leaves a hole.
    ok_ = ok_ && std::fseek(file_, long(size), SEEK_CUR) == 0;
    offset_ += size;
  }
  bool finish() {
    // ftruncate to offset_ extends the file with zeros over a trailing hole, so the file length
    // equals the offset.
    return ok_ && std::fflush(file_) == 0 && ftruncate(fileno(file_), off_t(offset_)) == 0;
  }

 private:
  std::FILE* file_;
  uint64_t offset_ = 0;
  bool ok_ = true;
};

void write_tensor(Output& out, const TensorDef& tensor, bool sparse, ModelLayout& layout) {
  // Records the header offset now and fills in the data offset once the header is out; the data
  // size is known in advance.
  TensorPlace place{tensor.name, out.offset(), 0, tensor.data_bytes()};
  out.i32(int32_t(tensor.ne.size()));
  out.i32(int32_t(tensor.name.size()));
  out.i32(tensor.type);
  for (int64_t extent : tensor.ne) {
    out.i32(int32_t(extent));
  }
  out.bytes(tensor.name.data(), tensor.name.size());
  place.data_offset = out.offset();
  layout.tensors.push_back(place);
  // Sparse models keep every header but leave all data as zero-filled holes, so a large file costs
  // little to write.
  if (sparse) {
    out.skip(tensor.data_bytes());
    return;
  }
  // 65,536 elements per chunk bound the memory used; fill gets the absolute index, so chunking
  // does not change the values.
  constexpr uint64_t kChunk = 1 << 16;
  std::vector<float> f32(kChunk);
  std::vector<uint16_t> f16(kChunk);
  const uint64_t total = tensor.elements();
  for (uint64_t begin = 0; begin < total; begin += kChunk) {
    const uint64_t count = std::min(kChunk, total - begin);
    for (uint64_t i = 0; i < count; ++i) {
      f32[i] = tensor.fill(begin + i);
    }
    if (tensor.type == 0) {
      out.bytes(f32.data(), count * sizeof(float));
    } else {
      for (uint64_t i = 0; i < count; ++i) {
        f16[i] = to_half(f32[i]);
      }
      out.bytes(f16.data(), count * sizeof(uint16_t));
    }
  }
}

}  // namespace

Result<ModelLayout> write_model_file(const std::filesystem::path& path, const ModelSpec& spec) {
  const int32_t s = spec.dims.state;
  // Any ftype other than 0 stores weight matrices as f16; norms, biases and positional embeddings
  // stay f32.
  const int32_t wtype = spec.ftype == 0 ? 0 : 1;
  ParrotPlan plan;
  if (!spec.parrot_words.empty()) {
    // A parrot needs the English vocabulary, since its token ids are fixed, and real weights,
    // since its decoder is computed rather than random.
    if (spec.vocab_size != kEnglishVocab || spec.sparse_weights) {
      return fail("a parrot is an English-only model with weights");
    }
    QB_TRY_ASSIGN(plan, plan_parrot(spec.parrot_words, s));
  }
  uint64_t counter = 0;
  std::vector<TensorDef> tensors = encoder_tensors(spec, wtype, counter);
  std::vector<TensorDef> decoder = spec.parrot_words.empty()
                                       ? random_decoder_tensors(spec, wtype, counter)
                                       : parrot_decoder_tensors(spec, plan, wtype);
  std::move(decoder.begin(), decoder.end(), std::back_inserter(tensors));

  std::vector<std::string> tokens = vocabulary(spec.vocab_size, plan.word_tokens);
  // Size before padding: magic 4, eleven hyperparameters of 4, mel and bin counts 8, the filters,
  // and the vocabulary count 4; then 4 + length per token and header plus data per tensor,
  // matching the writes below.
  uint64_t natural = 4 + 11 * 4 + 8 + uint64_t(spec.mels) * kFftBins * 4 + 4;
  for (const std::string& token : tokens) {
    natural += 4 + token.size();
  }
  for (const TensorDef& tensor : tensors) {
    natural += tensor.header_bytes() + tensor.data_bytes();
  }
  if (spec.exact_size != 0) {
    if (spec.exact_size < natural) {
      return fail(
          fmt::format("{} bytes is below this model's smallest size {}", spec.exact_size, natural));
    }
    // Padding the vocabulary by the difference makes file_size equal exact_size.
    pad_vocabulary(tokens, spec.exact_size - natural, plan.word_tokens);
  }

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    return fail(fmt::format("Could not write {}: {}", path.string(), std::strerror(errno)));
  }
  Output out(file.get());
  ModelLayout layout;
  out.u32(0x67676d6c);
  layout.hparams_offset = out.offset();
  // The eleven hyperparameters go out in this fixed order, with state and heads written once for
  // the audio side and once for the text side.
  for (int32_t value :
       {spec.vocab_size, kAudioCtx, s, spec.dims.heads, spec.dims.audio_layers, kTextCtx, s,
        spec.dims.heads, spec.dims.text_layers, spec.mels, spec.ftype}) {
    out.i32(value);
  }
  layout.filters_offset = out.offset();
  out.i32(spec.mels);
  out.i32(kFftBins);
  const std::vector<float> filters = mel_filters(spec.mels);
  out.bytes(filters.data(), filters.size() * sizeof(float));
  layout.vocab_offset = out.offset();
  out.i32(spec.vocab_size);
  for (const std::string& token : tokens) {
    out.u32(uint32_t(token.size()));
    out.bytes(token.data(), token.size());
  }
  layout.tensors_offset = out.offset();
  for (const TensorDef& tensor : tensors) {
    write_tensor(out, tensor, spec.sparse_weights, layout);
  }
  // The offset counts holes too, so it is the final length that finish() sets.
  layout.file_size = out.offset();
  if (!out.finish()) {
    return fail(fmt::format("Could not write {}: {}", path.string(), std::strerror(errno)));
  }
  return layout;
}

}  // namespace qb::test
