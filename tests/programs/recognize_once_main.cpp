// quibbet-recognize-once MODEL
// Loads a whisper model file, runs one recognition pass over two seconds of
// silence on one thread, and prints the CPU back-end module that ggml chose,
// the CPU features that back-end was built for, and each
// segment heard:
//   cpu backend: libggml-cpu-haswell.so
//   cpu features: SSE3 SSSE3 AVX AVX2 F16C FMA BMI2 OPENMP ...
//   segment: " well damn"
// Exit status 0 on success, 1 with the error on stderr.
#include <dlfcn.h>
#include <ggml-backend.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "transcribe/cpu_backend.h"
#include "transcribe/recognizer.h"
#include "transcribe/whisper_model.h"

namespace {

void print_cpu_backend() {
  ggml_backend_reg_t reg = ggml_backend_reg_by_name("CPU");
  if (reg == nullptr) {
    std::cout << "cpu backend: none\n";
    return;
  }
  auto* get_features = reinterpret_cast<ggml_backend_get_features_t>(
      ggml_backend_reg_get_proc_address(reg, "ggml_backend_get_features"));
  std::string file = "built in";
  Dl_info info{};
  if (get_features != nullptr && dladdr(reinterpret_cast<void*>(get_features), &info) != 0 &&
      info.dli_fname != nullptr &&
      std::string(info.dli_fname).find("libggml-cpu") != std::string::npos) {
    file = std::filesystem::path(info.dli_fname).filename().string();
  }
  std::cout << "cpu backend: " << file << "\n";
  std::cout << "cpu features:";
  for (const ggml_backend_feature* f = get_features ? get_features(reg) : nullptr;
       f != nullptr && f->name != nullptr; ++f) {
    if (std::string(f->value) == "1") std::cout << " " << f->name;
  }
  std::cout << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quibbet-recognize-once MODEL\n";
    return 2;
  }
  qb::set_recognition_environment();
  auto model = qb::load_whisper_model(argv[1]);
  if (!model) {
    std::cerr << model.error().outermost() << ": " << model.error().chain().front() << "\n";
    return 1;
  }
  print_cpu_backend();
  auto recognizer = (*model)->make_recognizer();
  if (!recognizer) {
    std::cerr << recognizer.error().outermost() << "\n";
    return 1;
  }
  const std::vector<float> audio(2 * qb::kSpeechSampleRate, 0.0f);
  auto segments = (*recognizer)->recognize(audio, {1, 0});
  if (!segments) {
    std::cerr << segments.error().outermost() << "\n";
    return 1;
  }
  for (const auto& segment : *segments) {
    std::cout << "segment: \"" << segment << "\"\n";
  }
  return 0;
}
