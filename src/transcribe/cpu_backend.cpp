/*
 * Loads ggml's compute back-ends from the folder that libggml itself was loaded from, then checks
 * that a CPU device exists. load_cpu_backend does this once per process and hands every caller the
 * same stored result. set_recognition_environment sets two variables without overriding values
 * that are already set.
 */
#include "transcribe/cpu_backend.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <ggml-backend.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <optional>

namespace qb {
namespace {

// The folder of the shared object that holds `symbol`.
std::optional<std::filesystem::path> folder_of(const void* symbol) {
  Dl_info info{};
  // dladdr returns 0 when the address lies in no loaded object.
  if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) {
    return std::nullopt;
  }
  return std::filesystem::path(info.dli_fname).parent_path();
}

Result<void> load_once() {
  const auto folder = folder_of(reinterpret_cast<const void*>(&ggml_backend_load_all_from_path));
  if (!folder) {
    return fail(
        Error("cannot tell which folder libggml was loaded from").context(kCpuBackendError));
  }
  // The loading call returns nothing that is checked here; success is judged only by whether a CPU
  // device exists afterwards.
  ggml_backend_load_all_from_path(folder->c_str());
  if (ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU) == nullptr) {
    return fail(Error(fmt::format("no ggml CPU back-end in {} runs on this CPU", folder->string()))
                    .context(kCpuBackendError));
  }
  return {};
}

}  // namespace

Result<void> load_cpu_backend() {
  static std::once_flag once;
  static Result<void> result;
  // Only the first call runs load_once, and concurrent callers wait for it. Later callers get the
  // same result, a failure included, so a failed load is never retried.
  std::call_once(once, [] { result = load_once(); });
  return result;
}

void set_recognition_environment() {
  // The last argument 0 leaves a variable unchanged if the environment already sets it.
  setenv("GOMP_SPINCOUNT", "1000", 0);
  setenv("GGML_NO_BACKTRACE", "1", 0);
}

}  // namespace qb
