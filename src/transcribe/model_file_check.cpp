/*
 * Walks a whisper model file from front to back and accepts it only if its layout matches what an
 * f16 model with one of the accepted dimension sets must hold. check_model_file opens the file and
 * creates one heap-allocated ModelReader. The reader's offset then carries through read_header,
 * read_mel_filters, read_vocabulary and read_tensors in that order, and each stage starts where
 * the last one stopped. The hyper-parameters are checked first because the mel size, the
 * vocabulary bound and the whole expected tensor table are derived from them. The first failure
 * returns one line naming where the walk stopped.
 */
#include "transcribe/model_file_check.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "base/regular_file.h"

namespace qb {
namespace {

// Only the dimensions of whisper.cpp's published models are accepted: with
// others its loader and passes abort on too many graph nodes (past 54 text
// layers) or crash on a compute buffer they cannot allocate (large states).
constexpr int32_t kMaxState = 1280;            // large
// check_hyper_params requires the head count times 64 to equal the state width; for example, a
// state of 1280 needs 20 heads in both stacks.
constexpr int32_t kHeadWidth = 64;             // every published model's attention heads
constexpr int32_t kMaxLayers = 32;             // large, of either kind
constexpr int32_t kEnglishVocab = 51864;       // .en models
constexpr int32_t kMultilingualVocab = 51865;  // tiny to large-v2
constexpr int32_t kLargeV3Vocab = 51866;
constexpr int32_t kAudioCtx = 1500;  // 30 s of encoder positions
constexpr int32_t kTextCtx = 448;
constexpr int32_t kFftBins = 201;       // n_fft 400 / 2 + 1
constexpr int32_t kSpaceToken = 220;    // " ", looked up by every pass
constexpr int32_t kMaxTensorName = 64;  // ggml's GGML_MAX_NAME
constexpr int32_t kTypeF32 = 0;
constexpr int32_t kTypeF16 = 1;

// Sequential little-endian reads through one buffer, bounded by the file size
// so that no count read from a damaged file drives a read past the end. The
// vocabulary's ~52k short tokens come out of the buffer; weights are skipped
// by seeking.
class ModelReader {
 public:
  // The reader does not own fd. size is the file size taken at open, and every bound below is
  // measured against it rather than against what pread happens to return.
  ModelReader(int fd, uint64_t size) : fd_(fd), size_(size) {}

  uint64_t offset() const { return offset_; }
  // This cannot underflow, because every step that advances offset_ first checks its count against
  // remaining().
  uint64_t remaining() const { return size_ - offset_; }

  // Copies exactly count bytes or returns false. The size check comes first, so a huge count from
  // a damaged field fails at once without any pread.
  bool read_bytes(void* out, uint64_t count) {
    if (count > remaining()) {
      return false;
    }
    char* target = static_cast<char*>(out);
    while (count > 0) {
      // A pread that returns 0 or an error before size_ is reached ends the read as a failure
      // instead of looping.
      if (buffered() == 0 && !refill()) {
        return false;
      }
      const uint64_t take = std::min<uint64_t>(count, buffered());
      std::memcpy(target, buffer_.data() + position_, take);
      consume(take);
      target += take;
      count -= take;
    }
    return true;
  }
  bool read_i32(int32_t& out) { return read_bytes(&out, sizeof out); }
  bool read_u32(uint32_t& out) { return read_bytes(&out, sizeof out); }

  // A count that fits in the buffered bytes only moves the position. A larger count drops the
  // buffer, so skipping a tensor of many megabytes costs no read at all.
  bool skip(uint64_t count) {
    if (count > remaining()) {
      return false;
    }
    if (count <= buffered()) {
      consume(count);
      return true;
    }
    // Past the buffer: the next read starts afresh at the new offset.
    offset_ += count;
    position_ = 0;
    filled_ = 0;
    return true;
  }

 private:
  uint64_t buffered() const { return filled_ - position_; }
  // Callers pass at most buffered(), which keeps position_ within the buffer and keeps offset_
  // equal to the file offset of the next unread byte.
  void consume(uint64_t count) {
    position_ += count;
    offset_ += count;
  }
  bool refill() {
    // pread reads at offset_ and leaves the descriptor's own position alone, which is what lets
    // skip jump just by changing offset_. A short read is fine, because filled_ records how much
    // came.
    const ssize_t got = pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(offset_));
    if (got <= 0) {
      return false;
    }
    position_ = 0;
    filled_ = uint64_t(got);
    return true;
  }

  int fd_;
  uint64_t size_;
  uint64_t offset_ = 0;
  std::array<char, size_t{64} * 1024> buffer_;
  uint64_t position_ = 0;
  uint64_t filled_ = 0;
};

// The shape is in ggml order with unused trailing extents set to 1, matching TensorHeader's
// defaults so that the two arrays compare directly.
struct ExpectedTensor {
  std::array<int64_t, 4> ne;
  int32_t type;
};

using TensorTable = std::unordered_map<std::string, ExpectedTensor>;

void add_tensor(TensorTable& table, std::string name, int32_t type, int64_t ne0, int64_t ne1 = 1,
                int64_t ne2 = 1) {
  table.emplace(std::move(name), ExpectedTensor{{ne0, ne1, ne2, 1}, type});
}

// One attention block's projections as whisper.cpp creates them: the key has no bias.
void add_attention(TensorTable& table, const std::string& prefix, int32_t state) {
  // The layer-norm names join the prefix without a dot and the projections join it with one, for
  // example "encoder.blocks.0.attn_ln.weight" and "encoder.blocks.0.attn.query.weight".
  add_tensor(table, prefix + "_ln.weight", kTypeF32, state);
  add_tensor(table, prefix + "_ln.bias", kTypeF32, state);
  add_tensor(table, prefix + ".query.weight", kTypeF16, state, state);
  add_tensor(table, prefix + ".query.bias", kTypeF32, state);
  add_tensor(table, prefix + ".key.weight", kTypeF16, state, state);
  add_tensor(table, prefix + ".value.weight", kTypeF16, state, state);
  add_tensor(table, prefix + ".value.bias", kTypeF32, state);
  add_tensor(table, prefix + ".out.weight", kTypeF16, state, state);
  add_tensor(table, prefix + ".out.bias", kTypeF32, state);
}

void add_mlp(TensorTable& table, const std::string& prefix, int32_t state) {
  add_tensor(table, prefix + "mlp_ln.weight", kTypeF32, state);
  add_tensor(table, prefix + "mlp_ln.bias", kTypeF32, state);
  // The hidden layer is four times the state: for a state of 1280, mlp.0.weight is 1280 by 5120
  // and its bias holds 5120 values. The product is computed in int64, the shape array's type.
  add_tensor(table, prefix + "mlp.0.weight", kTypeF16, state, 4 * int64_t{state});
  add_tensor(table, prefix + "mlp.0.bias", kTypeF32, 4 * int64_t{state});
  add_tensor(table, prefix + "mlp.2.weight", kTypeF16, 4 * int64_t{state}, state);
  add_tensor(table, prefix + "mlp.2.bias", kTypeF32, state);
}

// Every tensor an f16 model of these dimensions must hold, with its shape in
// ggml order (ne[0] fastest) and its stored type.
TensorTable expected_tensors(const WhisperHyperParams& hp) {
  // The table has 7 fixed encoder entries and 4 fixed decoder entries. Each encoder block adds 15
  // entries and each decoder block adds 24, so 4 layers of each kind give 7 + 60 + 4 + 96 = 167
  // tensors.
  TensorTable table;
  const int32_t audio = hp.n_audio_state;
  const int32_t text = hp.n_text_state;
  add_tensor(table, "encoder.positional_embedding", kTypeF32, audio, hp.n_audio_ctx);
  // conv1 maps n_mels input channels to the audio state with a kernel width of 3. Both conv biases
  // are stored as 1 by state.
  add_tensor(table, "encoder.conv1.weight", kTypeF16, 3, hp.n_mels, audio);
  add_tensor(table, "encoder.conv1.bias", kTypeF32, 1, audio);
  add_tensor(table, "encoder.conv2.weight", kTypeF16, 3, audio, audio);
  add_tensor(table, "encoder.conv2.bias", kTypeF32, 1, audio);
  add_tensor(table, "encoder.ln_post.weight", kTypeF32, audio);
  add_tensor(table, "encoder.ln_post.bias", kTypeF32, audio);
  for (int32_t i = 0; i < hp.n_audio_layer; ++i) {
    const std::string block = fmt::format("encoder.blocks.{}.", i);
    add_mlp(table, block, audio);
    add_attention(table, block + "attn", audio);
  }
  add_tensor(table, "decoder.positional_embedding", kTypeF32, text, hp.n_text_ctx);
  // The token embedding has n_vocab rows, so its shape also ties the tensors to the vocabulary
  // size given in the header.
  add_tensor(table, "decoder.token_embedding.weight", kTypeF16, text, hp.n_vocab);
  add_tensor(table, "decoder.ln.weight", kTypeF32, text);
  add_tensor(table, "decoder.ln.bias", kTypeF32, text);
  for (int32_t i = 0; i < hp.n_text_layer; ++i) {
    const std::string block = fmt::format("decoder.blocks.{}.", i);
    add_mlp(table, block, text);
    add_attention(table, block + "attn", text);
    add_attention(table, block + "cross_attn", text);
  }
  return table;
}

// Rejects any hyper-parameter set outside the accepted ones before a later stage uses it to size a
// skip or to build the tensor table.
Result<> check_hyper_params(const WhisperHyperParams& hp) {
  auto in_range = [](int32_t value, int32_t low, int32_t high) {
    return value >= low && value <= high;
  };
  if (hp.ftype != kWhisperFtypeF16) {
    return fail(fmt::format("unsupported weight type (ftype {}); only f16 models run", hp.ftype));
  }
  if (hp.n_vocab != kEnglishVocab && hp.n_vocab != kMultilingualVocab &&
      hp.n_vocab != kLargeV3Vocab) {
    return fail(fmt::format("implausible vocabulary size {}", hp.n_vocab));
  }
  if (hp.n_audio_ctx != kAudioCtx || hp.n_text_ctx != kTextCtx) {
    return fail(fmt::format("unexpected context sizes {}/{}", hp.n_audio_ctx, hp.n_text_ctx));
  }
  if (hp.n_mels != 80 && hp.n_mels != 128) {
    return fail(fmt::format("unexpected mel band count {}", hp.n_mels));
  }
  // Requiring the two states to be equal is what lets the head check compare both stacks against
  // n_audio_state alone.
  if (hp.n_audio_state != hp.n_text_state || !in_range(hp.n_audio_state, 1, kMaxState)) {
    return fail(fmt::format("implausible state sizes {}/{}", hp.n_audio_state, hp.n_text_state));
  }
  for (int32_t heads : {hp.n_audio_head, hp.n_text_head}) {
    // The head count is widened to int64 so that a huge value from a damaged file cannot overflow
    // the multiplication.
    if (int64_t{heads} * kHeadWidth != hp.n_audio_state) {
      return fail(fmt::format("implausible head count {} for state {}", heads, hp.n_audio_state));
    }
  }
  if (!in_range(hp.n_audio_layer, 1, kMaxLayers) || !in_range(hp.n_text_layer, 1, kMaxLayers)) {
    return fail(fmt::format("implausible layer counts {}/{}", hp.n_audio_layer, hp.n_text_layer));
  }
  return {};
}

// Reads the magic and then eleven int32 fields, in WhisperHyperParams' declaration order, which is
// their order in the file.
Result<WhisperHyperParams> read_header(ModelReader& in) {
  uint32_t magic = 0;
  if (!in.read_u32(magic)) {
    return fail("the file is too short for a model");
  }
  if (magic != kWhisperFileMagic) {
    return fail("not a ggml model file (bad magic)");
  }
  WhisperHyperParams hp;
  for (int32_t* field : {&hp.n_vocab, &hp.n_audio_ctx, &hp.n_audio_state, &hp.n_audio_head,
                         &hp.n_audio_layer, &hp.n_text_ctx, &hp.n_text_state, &hp.n_text_head,
                         &hp.n_text_layer, &hp.n_mels, &hp.ftype}) {
    if (!in.read_i32(*field)) {
      return fail("the file ends inside the hyper-parameters");
    }
  }
  // Validating here means no later stage ever sees hyper-parameters that have not been checked.
  QB_TRY(check_hyper_params(hp));
  return hp;
}

// The filter bank is n_mel by 201 floats; for 80 bands that is 80 × 201 × 4 = 64,320 bytes, which
// are skipped unread. Both stored counts are compared with the expected values before they size
// the skip.
Result<> read_mel_filters(ModelReader& in, const WhisperHyperParams& hp) {
  int32_t n_mel = 0;
  int32_t n_fft = 0;
  if (!in.read_i32(n_mel) || !in.read_i32(n_fft)) {
    return fail("the file ends inside the mel filters");
  }
  if (n_mel != hp.n_mels || n_fft != kFftBins) {
    return fail(fmt::format("unexpected mel filter size {}x{}", n_mel, n_fft));
  }
  if (!in.skip(uint64_t(n_mel) * uint64_t(n_fft) * sizeof(float))) {
    return fail("the file ends inside the mel filters");
  }
  return {};
}

// The stored count may be smaller than n_vocab, but it must exceed 220 so that the space token is
// present. Each entry is a u32 length followed by that many bytes. Only token 220 is read, and it
// must be exactly one space; every other token is skipped, and skip's bound catches any length
// that runs past the file.
Result<int32_t> read_vocabulary(ModelReader& in, const WhisperHyperParams& hp) {
  int32_t count = 0;
  if (!in.read_i32(count)) {
    return fail("the file ends before the vocabulary");
  }
  if (count <= kSpaceToken || count > hp.n_vocab) {
    return fail(fmt::format("implausible vocabulary count {}", count));
  }
  for (int32_t id = 0; id < count; ++id) {
    uint32_t length = 0;
    if (!in.read_u32(length)) {
      return fail("the file ends inside the vocabulary");
    }
    if (id == kSpaceToken) {
      char token[2] = {};
      if (length != 1 || !in.read_bytes(token, 1) || token[0] != ' ') {
        return fail("token 220 is not a space");
      }
    } else if (!in.skip(length)) {
      return fail("the file ends inside the vocabulary");
    }
  }
  return count;
}

// ne starts at 1 in every slot, so a tensor with fewer than four dimensions still compares equal
// to its ExpectedTensor entry.
struct TensorHeader {
  int32_t n_dims = 0;
  int32_t name_length = 0;
  int32_t type = 0;
  std::array<int64_t, 4> ne = {1, 1, 1, 1};
  std::string name;
};

// The file order is n_dims, name length, type, then n_dims int32 extents, then the name bytes.
// Each count is bounded before it sizes anything: at most 4 extents and at most 64 name bytes.
Result<TensorHeader> read_tensor_header(ModelReader& in) {
  TensorHeader header;
  if (!in.read_i32(header.n_dims) || !in.read_i32(header.name_length) ||
      !in.read_i32(header.type)) {
    return fail("the file ends inside a tensor header");
  }
  if (header.n_dims < 1 || header.n_dims > 4) {
    return fail(fmt::format("a tensor has {} dimensions", header.n_dims));
  }
  if (header.name_length < 1 || header.name_length > kMaxTensorName) {
    return fail(fmt::format("a tensor name is {} bytes long", header.name_length));
  }
  if (header.type != kTypeF32 && header.type != kTypeF16) {
    return fail(fmt::format("a tensor has element type {}", header.type));
  }
  for (int32_t i = 0; i < header.n_dims; ++i) {
    int32_t extent = 0;
    if (!in.read_i32(extent)) {
      return fail("the file ends inside a tensor header");
    }
    // A negative extent widens to a negative int64, which then fails the shape comparison, since
    // no expected extent is negative.
    header.ne[i] = extent;
  }
  header.name.resize(header.name_length);
  if (!in.read_bytes(header.name.data(), header.name.size())) {
    return fail("the file ends inside a tensor header");
  }
  return header;
}

// Erasing each entry once it is found makes a repeated name fail as unexpected. Any entries left
// at the end are reported as missing, with the count of the whole table.
Result<int32_t> read_tensors(ModelReader& in, const WhisperHyperParams& hp) {
  TensorTable expected = expected_tensors(hp);
  const size_t wanted = expected.size();
  int32_t seen = 0;
  // The loop ends without failure only when the reader stands exactly at size_. Trailing bytes
  // must therefore parse as a tensor header, and a truncated last tensor fails its skip.
  while (in.remaining() > 0) {
    QB_TRY_ASSIGN(TensorHeader header, read_tensor_header(in));
    auto found = expected.find(header.name);
    if (found == expected.end()) {
      return fail(fmt::format("unexpected or repeated tensor '{}'", header.name));
    }
    if (found->second.ne != header.ne || found->second.type != header.type) {
      return fail(fmt::format("tensor '{}' has the wrong shape or type", header.name));
    }
    // The shape already matched the table, so this product is bounded by the accepted dimensions;
    // a 1280 by 1280 f16 projection has 1,638,400 elements and takes 3,276,800 bytes.
    uint64_t elements = 1;
    for (int64_t extent : header.ne) {
      elements *= uint64_t(extent);
    }
    const uint64_t bytes = elements * (header.type == kTypeF32 ? 4 : 2);
    if (!in.skip(bytes)) {
      return fail(fmt::format("the file ends inside tensor '{}'", header.name));
    }
    expected.erase(found);
    ++seen;
  }
  if (!expected.empty()) {
    return fail(fmt::format("{} of {} tensors are missing", expected.size(), wanted));
  }
  return seen;
}

}  // namespace

Result<ModelFileFacts> check_model_file(const std::filesystem::path& path) {
  // A pipe or a device standing at the model's name must not hang the check.
  RegularFile file = RegularFile::open(path);
  if (!file.ok()) {
    // open_failed separates a path that could not be opened, reported with its error text, from
    // one that opened but is not a regular file.
    return fail(file.open_failed() ? file.error_text() : "not a regular file");
  }

  // The reader's 64 KiB buffer stays off the caller's stack.
  auto reader = std::make_unique<ModelReader>(file.fd(), uint64_t(file.size()));
  ModelReader& in = *reader;
  ModelFileFacts facts;
  facts.file_size = uint64_t(file.size());
  QB_TRY_ASSIGN(facts.hparams, read_header(in));
  QB_TRY(read_mel_filters(in, facts.hparams));
  QB_TRY_ASSIGN(facts.vocab_count, read_vocabulary(in, facts.hparams));
  // Every byte after the vocabulary must belong to a tensor: whisper.cpp
  // silently accepts trailing bytes and a cut inside the last tensor.
  QB_TRY_ASSIGN(facts.tensor_count, read_tensors(in, facts.hparams));
  return facts;
}

}  // namespace qb
