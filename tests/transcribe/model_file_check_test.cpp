// Damaged model files: each is refused by the structural check, and loading
// it gives the user's error instead of whisper.cpp crashing, aborting, hanging
// or accepting it.
#include "transcribe/model_file_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/generated_models.h"
#include "support/temp_dir.h"
#include "transcribe/whisper_model.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::GeneratedModel;
using test::micro_parrot_model;

// Keeps only the first `bytes` bytes of `from` in `to` by copying the whole file and then resizing
// it. Because a smaller size truncates, each cut case can end the file at any offset taken from
// the layout.
void copy_prefix(const fs::path& from, const fs::path& to, uint64_t bytes) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::resize_file(to, bytes);
}

// Overwrites four bytes at `offset` with `value` in the host's byte order. The file is opened for
// both reading and writing, so every byte outside those four stays as it was.
void patch_i32(const fs::path& path, uint64_t offset, int32_t value) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(std::streamoff(offset));
  file.write(reinterpret_cast<const char*>(&value), sizeof value);
  ASSERT_TRUE(file.good());
}

// Appends `count` bytes of value 1. Read as a four-byte integer, they give 0x01010101 = 16843009,
// which is the dimension count that the trailing-header case expects.
void append_bytes(const fs::path& path, size_t count) {
  std::ofstream file(path, std::ios::app | std::ios::binary);
  file << std::string(count, '\x01');
}

// Draws each byte from a linear congruential step and keeps the top eight bits of the new 32-bit
// state. The same seed always yields the same bytes, so the random-file cases repeat exactly from
// run to run.
std::string random_bytes(size_t count, uint32_t seed) {
  std::string bytes(count, '\0');
  for (char& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = char(seed >> 24);
  }
  return bytes;
}

// Where a damage lands, from the layout of the intact parrot file.
using Damage = std::function<void(const GeneratedModel& intact, const fs::path& out)>;

// This damage truncates a copy of the intact file at an offset picked from the intact layout. The
// offset is computed when the case runs, so it follows wherever the writer placed that part.
Damage cut_at(const std::function<uint64_t(const test::ModelLayout&)>& where) {
  return [where](const GeneratedModel& intact, const fs::path& out) {
    copy_prefix(intact.path, out, where(intact.layout));
  };
}

// This damage copies the intact file and then overwrites one 32-bit field with `value`, at an
// offset read from the layout. Only those four bytes differ from the intact file.
Damage patched(const std::function<uint64_t(const test::ModelLayout&)>& where, int32_t value) {
  return [where, value](const GeneratedModel& intact, const fs::path& out) {
    fs::copy_file(intact.path, out, fs::copy_options::overwrite_existing);
    patch_i32(out, where(intact.layout), value);
  };
}

// This damage copies the intact file and adds `count` bytes of value 1 after its last byte.
Damage grown_by(size_t count) {
  return [count](const GeneratedModel& intact, const fs::path& out) {
    fs::copy_file(intact.path, out, fs::copy_options::overwrite_existing);
    append_bytes(out, count);
  };
}

// This damage ignores the intact file and writes whatever bytes the function returns. The function
// is called anew each time the case runs.
Damage written(const std::function<std::string()>& bytes) {
  return [bytes](const GeneratedModel&, const fs::path& out) { test::write_file(out, bytes()); };
}

// Hyper-parameters are four bytes each, so the 11th one starts 40 bytes past the hyper-parameter
// offset. The three Ftype cases patch that field.
constexpr uint64_t kFtypeField = 10 * 4;  // the 11th hyper-parameter

// Pairs one file damage with the text that the structural check's outermost error must contain.
// `name` also becomes the instantiated test's name.
struct DamageCase {
  const char* name;
  const char* reason;  // what the check reports: the damage is found where it lies
  Damage damage;
};

// Lets GoogleTest print a case by its name alone, instead of dumping the struct's bytes, which
// include a std::function.
void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

// Each case damages the micro parrot model in one place. The 50 in the missing-tensor reasons is
// that model's tensor total, as the walk test below shows. The patches show the layout of a tensor
// header: dimension count at +0, name length at +4, element type at +8 and first extent at +12.
// MagicThenRandomBytes expects a weight-type reason rather than bad magic, so its four-byte prefix
// gets past the magic test. One trailing byte is too short to be read as any header.
const DamageCase kDamageCases[] = {
    {"Empty", "the file is too short for a model", written([] { return std::string(); })},
    {"RandomBytes", "not a ggml model file (bad magic)",
     written([] { return random_bytes(64 * 1024, 3); })},
    {"MagicThenRandomBytes", "unsupported weight type",
     written([] { return std::string("lmgg") + random_bytes(8192, 5); })},
    {"CutInsideHyperParams", "the file ends inside the hyper-parameters",
     cut_at([](const auto& l) { return l.hparams_offset + 22; })},
    {"CutInsideMelFilters", "the file ends inside the mel filters",
     cut_at([](const auto& l) { return l.filters_offset + 4000; })},
    {"CutInsideVocabulary", "the file ends inside the vocabulary",
     cut_at([](const auto& l) { return l.vocab_offset + 30000; })},
    {"HeaderAndVocabularyOnly", "50 of 50 tensors are missing",
     cut_at([](const auto& l) { return l.tensors_offset; })},
    {"CutInsideFirstTensorHeader", "the file ends inside a tensor header",
     cut_at([](const auto& l) { return l.tensors_offset + 7; })},
    {"CutInsideFirstTensorData", "the file ends inside tensor 'encoder.positional_embedding'",
     cut_at([](const auto& l) { return l.tensors.front().data_offset + 10; })},
    {"LastTensorMissing", "1 of 50 tensors are missing",
     cut_at([](const auto& l) { return l.tensors.back().header_offset; })},
    {"CutInsideLastTensor", "the file ends inside tensor 'decoder.blocks.0.cross_attn.out.bias'",
     cut_at([](const auto& l) { return l.file_size - 1; })},
    {"Ftype5", "unsupported weight type (ftype 5)",
     patched([](const auto& l) { return l.hparams_offset + kFtypeField; }, 5)},
    {"Ftype12345", "unsupported weight type (ftype 12345)",
     patched([](const auto& l) { return l.hparams_offset + kFtypeField; }, 12345)},
    {"FtypeMinus1", "unsupported weight type (ftype -1)",
     patched([](const auto& l) { return l.hparams_offset + kFtypeField; }, -1)},
    {"StateZero", "implausible state sizes 0/64",
     patched([](const auto& l) { return l.hparams_offset + 2 * 4; }, 0)},
    {"VocabularyCountHuge", "implausible vocabulary count 2147483647",
     patched([](const auto& l) { return l.vocab_offset; }, 0x7fffffff)},
    {"VocabularyCountZero", "implausible vocabulary count 0",
     patched([](const auto& l) { return l.vocab_offset; }, 0)},
    {"TensorWith100Dims", "a tensor has 100 dimensions",
     patched([](const auto& l) { return l.tensors.front().header_offset; }, 100)},
    {"TensorNameHuge", "a tensor name is 2147483647 bytes long",
     patched([](const auto& l) { return l.tensors.front().header_offset + 4; }, 0x7fffffff)},
    {"TensorTypeQuantised", "a tensor has element type 8",
     patched([](const auto& l) { return l.tensors.front().header_offset + 8; }, 8)},
    // ne[0] of the first tensor (the encoder's positional embedding).
    {"TensorWrongShape", "tensor 'encoder.positional_embedding' has the wrong shape or type",
     patched([](const auto& l) { return l.tensors.front().header_offset + 12; }, 65)},
    {"OneTrailingByte", "the file ends inside a tensor header", grown_by(1)},
    {"TrailingTensorHeaderSize", "a tensor has 16843009 dimensions", grown_by(16)},
    {"F32Model", "unsupported weight type (ftype 0)",
     [](const GeneratedModel&, const fs::path& out) {
       // Copies a separately generated, complete model whose ftype is 0. The check refuses it like
       // the patched ftype values.
       fs::copy_file(test::micro_f32_model().path, out, fs::copy_options::overwrite_existing);
     }},
};

class DamagedModelTest : public testing::TestWithParam<DamageCase> {};

// Writes the damaged copy to a per-case path and then asserts on two levels. The check's error
// must name the damage, while loading must give only the single user message, which names the path
// and points to Settings.
TEST_P(DamagedModelTest, IsRefusedWithTheReDownloadMessage) {
  const fs::path path = test::scratch_model_path(std::string(GetParam().name) + ".bin");
  // The intact parrot model is shared by every case. Each damage writes only to `path`, so the
  // source file stays intact for the next case.
  GetParam().damage(micro_parrot_model(), path);

  auto checked = check_model_file(path);
  ASSERT_FALSE(checked);
  EXPECT_THAT(checked.error().outermost(), testing::HasSubstr(GetParam().reason));
  auto loaded = load_whisper_model(path);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().outermost(), "Could not load the speech model at " + path.string() +
                                            ". Re-download it in Settings.");
}

// The name lambda turns each case's `name` into the test's suffix. Names must therefore stay
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ModelFileCheck, DamagedModelTest, testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Well-formed files whose dimensions no published whisper model has: each is
// refused before whisper.cpp sees it, since passes over some of them abort
// (too many graph nodes) or crash (a compute buffer that cannot be allocated).
struct ShapeCase {
  const char* name;
  // Holds the dimensions in the order state, heads, audio layers, text layers, as the expected
  // reasons show: {64, 1, 33, 1} is reported as layer counts 33/1.
  test::ModelDims dims;
  const char* reason;
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.name;
}

// Head width here is state divided by heads. The published shapes below all have 64 (384/6,
// 768/12, 1280/20). These cases have 1 (1024/1024), 32 (64/2) or 384 (384/1), or a state of 32.
// State4096With4096Heads reports the state sizes, so the state rule is met before the head rule.
const ShapeCase kShapeCases[] = {
    {"ThirtyThreeAudioLayers", {64, 1, 33, 1}, "implausible layer counts 33/1"},
    {"ThirtyThreeTextLayers", {64, 1, 1, 33}, "implausible layer counts 1/33"},
    {"FiftyFiveTextLayers", {64, 1, 1, 55}, "implausible layer counts 1/55"},
    {"State1344", {1344, 21, 1, 1}, "implausible state sizes 1344/1344"},
    {"State4096", {4096, 64, 1, 1}, "implausible state sizes 4096/4096"},
    {"State4096With4096Heads", {4096, 4096, 1, 1}, "implausible state sizes 4096/4096"},
    {"HeadsOneWide", {1024, 1024, 1, 1}, "implausible head count 1024 for state 1024"},
    {"HeadsThirtyTwoWide", {64, 2, 1, 1}, "implausible head count 2 for state 64"},
    {"HeadsWiderThanSixtyFour", {384, 1, 1, 1}, "implausible head count 1 for state 384"},
    {"StateBelowOneHead", {32, 1, 1, 1}, "implausible head count 1 for state 32"},
};

class ModelShapeTest : public testing::TestWithParam<ShapeCase> {};

// Unlike the damage cases, this test compares the reason exactly, because the file is otherwise
// well-formed and only its shape is refused.
TEST_P(ModelShapeTest, IsRefusedWithTheReDownloadMessage) {
  const fs::path path = test::scratch_model_path(std::string(GetParam().name) + ".bin");
  test::ModelSpec spec;
  spec.dims = GetParam().dims;
  spec.sparse_weights = true;
  auto written = test::write_model_file(path, spec);
  ASSERT_TRUE(written) << written.error().outermost();

  auto checked = check_model_file(path);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().outermost(), GetParam().reason);
  auto loaded = load_whisper_model(path);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().outermost(), "Could not load the speech model at " + path.string() +
                                            ". Re-download it in Settings.");
  fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(ModelFileCheck, ModelShapeTest, testing::ValuesIn(kShapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The dimensions of the published models pass, with either vocabulary and
// mel count of theirs.
TEST(ModelFileCheck, PublishedShapesPass) {
  // Holds one published model's dimensions with its vocabulary size and mel count. The large-v3
  // entries use 51866 words and 128 mels, and the turbo entry has only 4 text layers.
  struct Published {
    test::ModelDims dims;
    int32_t vocab_size;
    int32_t mels;
  };
  for (const Published& published : {
           Published{{384, 6, 4, 4}, 51864, 80},       // tiny.en
           Published{{768, 12, 12, 12}, 51865, 80},    // small
           Published{{1280, 20, 32, 32}, 51865, 80},   // large-v2
           Published{{1280, 20, 32, 32}, 51866, 128},  // large-v3
           Published{{1280, 20, 32, 4}, 51866, 128},   // large-v3-turbo
       }) {
    // Every iteration reuses the same scratch name, and the file is removed at the end of the loop
    // body before the next shape is written.
    const fs::path path = test::scratch_model_path("published.bin");
    test::ModelSpec spec;
    spec.dims = published.dims;
    spec.vocab_size = published.vocab_size;
    spec.mels = published.mels;
    spec.sparse_weights = true;
    auto written = test::write_model_file(path, spec);
    ASSERT_TRUE(written) << written.error().outermost();
    // On success the check returns the parsed hyper-parameters. Comparing them shows that layers,
    // vocabulary and mels were read from where the writer put them.
    auto facts = check_model_file(path);
    ASSERT_TRUE(facts) << published.dims.state << ": " << facts.error().outermost();
    EXPECT_EQ(facts->hparams.n_text_layer, published.dims.text_layers);
    EXPECT_EQ(facts->hparams.n_vocab, published.vocab_size);
    EXPECT_EQ(facts->hparams.n_mels, published.mels);
    fs::remove(path);
  }
}

// Both a path that does not exist and a directory give the same user message as a damaged file.
TEST(ModelFileCheck, MissingFileAndFolderAreRefused) {
  test::TempDir dir;
  for (const fs::path& path : {dir / "absent.bin", dir.path()}) {
    auto loaded = load_whisper_model(path);
    ASSERT_FALSE(loaded) << path;
    EXPECT_EQ(loaded.error().outermost(), "Could not load the speech model at " + path.string() +
                                              ". Re-download it in Settings.");
  }
}

// The walk must consume exactly the whole file, so file_size equals the size the writer recorded.
// The tensor count is a fixed 7 and 4, plus 15 and 24 per layer. With one layer on each side, that
// makes 50.
TEST(ModelFileCheck, AnIntactFileIsWalkedToItsEnd) {
  const GeneratedModel& model = micro_parrot_model();
  auto facts = check_model_file(model.path);
  ASSERT_TRUE(facts) << facts.error().outermost();
  EXPECT_EQ(facts->hparams.n_vocab, 51864);
  EXPECT_EQ(facts->hparams.n_audio_state, 64);
  EXPECT_EQ(facts->hparams.ftype, kWhisperFtypeF16);
  EXPECT_EQ(facts->vocab_count, 51864);
  EXPECT_EQ(facts->tensor_count, 7 + 15 * 1 + 4 + 24 * 1);
  EXPECT_EQ(facts->file_size, model.layout.file_size);
}

// The catalogue sizes of the real files can be reached exactly, and such a
// file is a valid model of the real dimensions.
TEST(ModelFileCheck, CatalogueSizedFilesAreValid) {
  test::TempDir dir;
  struct Sized {
    test::ModelDims dims;
    uint64_t size;
    int32_t tensors;
  };
  // The same tensor sum scales with the layer count: 7 + 15×4 + 4 + 24×4 = 167 for four layers per
  // side, and 7 + 15×6 + 4 + 24×6 = 245 for six.
  for (const Sized& sized : {Sized{test::kTinyDims, test::kTinyEnFileSize, 7 + 60 + 4 + 96},
                             Sized{test::kBaseDims, test::kBaseEnFileSize, 7 + 90 + 4 + 144}}) {
    test::ModelSpec spec;
    spec.dims = sized.dims;
    // Asks the writer for a file of exactly the catalogue's byte count. The file_size comparison
    // below confirms the writer reached it before the check runs.
    spec.exact_size = sized.size;
    const fs::path path = dir / "sized.bin";
    auto layout = test::write_model_file(path, spec);
    ASSERT_TRUE(layout) << layout.error().outermost();
    EXPECT_EQ(fs::file_size(path), sized.size);
    auto facts = check_model_file(path);
    ASSERT_TRUE(facts) << facts.error().outermost();
    EXPECT_EQ(facts->hparams.n_audio_state, sized.dims.state);
    EXPECT_EQ(facts->tensor_count, sized.tensors);
    fs::remove(path);
  }
}

}  // namespace
}  // namespace qb
