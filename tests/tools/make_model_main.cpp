// quibbet-make-model --out FILE [--dims micro|tiny|base] [--parrot "w1 w2 ..."]
//                    [--size BYTES] [--ftype 0|1] [--seed N]
// Writes a whisper.cpp model file with made-up tokens and random weights (or a
// parrot decoder that says the given words on every pass).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/model_writer.h"

namespace {

// Exits with status 2 after printing the message and usage, which sets a bad command line apart
// from a failed write, which returns 1.
[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "quibbet-make-model: " << message << "\n"
            << "usage: quibbet-make-model --out FILE [--dims micro|tiny|base] "
               "[--parrot \"w1 w2 ...\"] [--size BYTES] [--ftype 0|1] [--seed N]\n";
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  qb::test::ModelSpec spec;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // value() consumes the next argument by advancing i, so the loop does not treat it as an
    // option; an option with nothing after it is a usage error.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage_error(arg + " needs a value");
      }
      return argv[++i];
    };
    if (arg == "--out") {
      out = value();
    } else if (arg == "--dims") {
      const std::string dims = value();
      if (dims == "micro") {
        spec.dims = qb::test::kMicroDims;
      } else if (dims == "tiny") {
        spec.dims = qb::test::kTinyDims;
      } else if (dims == "base") {
        spec.dims = qb::test::kBaseDims;
      } else {
        usage_error("unknown dims " + dims);
      }
    } else if (arg == "--parrot") {
      // The words are split on whitespace and appended, so giving --parrot more than once adds to
      // the list.
      std::istringstream words(value());
      for (std::string word; words >> word;) {
        spec.parrot_words.push_back(word);
      }
    } else if (arg == "--size") {
      // strtoull and atoi give 0 for text that is not a number instead of reporting an error.
      spec.exact_size = std::strtoull(value().c_str(), nullptr, 10);
    } else if (arg == "--ftype") {
      spec.ftype = std::atoi(value().c_str());
    } else if (arg == "--seed") {
      spec.seed = std::strtoull(value().c_str(), nullptr, 10);
    } else {
      usage_error("unknown option " + arg);
    }
  }
  if (out.empty()) {
    usage_error("--out is required");
  }
  // The result holds either the written layout or an error, and only the error's outermost message
  // is printed.
  auto layout = qb::test::write_model_file(out, spec);
  if (!layout) {
    std::cerr << "quibbet-make-model: " << layout.error().outermost() << "\n";
    return 1;
  }
  std::printf("%s: %llu bytes, %zu tensors\n", out.c_str(),
              static_cast<unsigned long long>(layout->file_size), layout->tensors.size());
  return 0;
}
