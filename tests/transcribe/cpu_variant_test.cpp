// The CPU back-end is chosen when the program runs, not when it is built: one
// recognition pass under qemu's emulation of a CPU without AVX (Nehalem, SSE4.2
// at most) takes the SSE4.2 module and hears the parrot, while this machine
// takes a module with AVX2.
#include <gtest/gtest.h>

#include <string>

#include "support/command_output.h"
#include "support/generated_models.h"

namespace qb {
namespace {

// The pass's output and standard error, then "status=<exit status>".
std::string recognize_once(const std::string& prefix) {
  return test::command_output(prefix + QB_RECOGNIZE_ONCE_PATH " '" +
                              test::micro_parrot_model().path.string() + "' 2>&1; echo status=$?");
}

const std::string& parrot_line() {
  static const std::string line = "segment: \"" + test::parrot_segment_text() + "\"\n";
  return line;
}

// The features the chosen back-end was built for, each followed by a space.
std::string features_of(const std::string& output) {
  const std::string key = "cpu features:";
  const auto at = output.find(key);
  if (at == std::string::npos) return "";
  return output.substr(at + key.size(), output.find('\n', at) - at - key.size()) + " ";
}

TEST(CpuVariant, ACpuWithoutAvxRunsThePassWithTheSse42Module) {
  const std::string output = recognize_once("qemu-x86_64 -cpu Nehalem ");
  ASSERT_TRUE(output.ends_with("status=0\n")) << output;
  EXPECT_NE(output.find("cpu backend: libggml-cpu-sse42.so\n"), std::string::npos) << output;
  EXPECT_EQ(features_of(output).find(" AVX"), std::string::npos) << output;
  EXPECT_NE(output.find(parrot_line()), std::string::npos) << output;
}

TEST(CpuVariant, ThisMachineTakesAModuleWithAvx2) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this CPU has no AVX2";
  const std::string output = recognize_once("");
  ASSERT_TRUE(output.ends_with("status=0\n")) << output;
  EXPECT_NE(output.find("cpu backend: libggml-cpu-"), std::string::npos) << output;
  EXPECT_NE(features_of(output).find(" AVX2 "), std::string::npos) << output;
  EXPECT_NE(output.find(parrot_line()), std::string::npos) << output;
}

}  // namespace
}  // namespace qb
