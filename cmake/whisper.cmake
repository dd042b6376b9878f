# whisper.cpp + ggml, built from the pinned source tree as static CPU-only
# libraries. whisper.cpp's old cmake_minimum_required makes option() ignore
# plain set(), so every choice is a forced cache entry.
set(QB_WHISPER_SOURCE "${PROJECT_SOURCE_DIR}/third_party/whisper.cpp")
if(NOT EXISTS "${QB_WHISPER_SOURCE}/CMakeLists.txt")
  message(FATAL_ERROR "whisper.cpp source missing: run scripts/setup.sh first")
endif()

foreach(off_option
    BUILD_SHARED_LIBS WHISPER_BUILD_TESTS WHISPER_BUILD_EXAMPLES WHISPER_BUILD_SERVER
    WHISPER_CURL WHISPER_SDL2 WHISPER_COREML WHISPER_OPENVINO WHISPER_ALL_WARNINGS
    GGML_NATIVE GGML_CUDA GGML_VULKAN GGML_METAL GGML_OPENCL GGML_SYCL GGML_HIP GGML_MUSA
    GGML_BLAS GGML_RPC GGML_AVX512 GGML_BACKEND_DL GGML_CPU_ALL_VARIANTS GGML_BUILD_TESTS
    GGML_BUILD_EXAMPLES GGML_ALL_WARNINGS)
  set(${off_option} OFF CACHE BOOL "" FORCE)
endforeach()
# The SIMD level is forced on explicitly: with GGML_NATIVE off (so the binary
# runs on any x86-64 with AVX2) ggml would otherwise build its CPU back-end
# with no SIMD at all in some environments.
foreach(on_option GGML_OPENMP GGML_SSE42 GGML_AVX GGML_AVX2 GGML_FMA GGML_F16C GGML_BMI2)
  set(${on_option} ON CACHE BOOL "" FORCE)
endforeach()

add_subdirectory("${QB_WHISPER_SOURCE}" whisper.cpp EXCLUDE_FROM_ALL SYSTEM)
