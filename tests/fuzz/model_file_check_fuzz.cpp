// Arbitrary bytes as a model file: the structural check must answer every
// input with a verdict, never a crash, a huge allocation or a hang.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "transcribe/model_file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One in-memory file, rewritten per input and opened by path like a real one.
  static const int fd = memfd_create("model", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0) {
    return 0;
  }
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    return 0;
  }
  auto facts = qb::check_model_file(path);
  (void)facts;
  return 0;
}
