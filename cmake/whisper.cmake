# whisper.cpp + ggml: a separate CMake build (cmake/whisper-build) whose
# shared libraries are imported. The sanitizers and the fuzzer instrument only
# our code, so every build of the program can link one build of these: give
# QB_WHISPER_BUILD to reuse another build tree's (its whisper/ folder);
# without it this build tree builds its own as the first step of the build
# (target `whisper-libs`), with its output on the terminal: it takes minutes.
include(ExternalProject)

set(QB_WHISPER_SOURCE "${PROJECT_SOURCE_DIR}/third_party/whisper.cpp")
set(QB_WHISPER_BUILD "" CACHE PATH "A whisper.cpp + ggml build to link instead of building one")

if(NOT EXISTS "${QB_WHISPER_SOURCE}/CMakeLists.txt")
  message(FATAL_ERROR "whisper.cpp source missing: run scripts/setup.sh first")
endif()

set(qb_whisper_names whisper ggml ggml-base)
if(QB_WHISPER_BUILD)
  set(qb_whisper_libs "${QB_WHISPER_BUILD}/bin")
  if(NOT EXISTS "${qb_whisper_libs}/libwhisper.so")
    message(FATAL_ERROR "no whisper.cpp build in ${QB_WHISPER_BUILD}")
  endif()
else()
  set(qb_whisper_build "${CMAKE_BINARY_DIR}/whisper")
  set(qb_whisper_libs "${qb_whisper_build}/bin")
  set(qb_whisper_outputs)
  foreach(library ${qb_whisper_names})
    list(APPEND qb_whisper_outputs "${qb_whisper_libs}/lib${library}.so")
  endforeach()
  # Its own Ninja decides what is out of date, so it runs on every build (a
  # no-op when nothing changed); the libraries are byproducts, so what links
  # them is relinked only when they change. Its parallelism follows
  # CMAKE_BUILD_PARALLEL_LEVEL when that is set.
  string(JOIN " " qb_hardening_compile_text ${QB_HARDENING_COMPILE_FLAGS})
  string(JOIN " " qb_hardening_link_text ${QB_HARDENING_LINK_FLAGS})
  ExternalProject_Add(whisper-libs
    SOURCE_DIR "${PROJECT_SOURCE_DIR}/cmake/whisper-build"
    BINARY_DIR "${qb_whisper_build}"
    PREFIX "${CMAKE_BINARY_DIR}/whisper-step"
    CMAKE_ARGS "-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}"
               "-DQB_WHISPER_SOURCE=${QB_WHISPER_SOURCE}"
    # The same hardening as the program's own binaries, whatever this tree
    # instruments (space-separated: a list would split into arguments here).
    CMAKE_CACHE_ARGS "-DQB_HARDENING_COMPILE_FLAGS:STRING=${qb_hardening_compile_text}"
                     "-DQB_HARDENING_LINK_FLAGS:STRING=${qb_hardening_link_text}"
    BUILD_COMMAND "${CMAKE_COMMAND}" --build "${qb_whisper_build}" --target whisper
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${qb_whisper_outputs}
    INSTALL_COMMAND ""
    USES_TERMINAL_CONFIGURE ON
    USES_TERMINAL_BUILD ON)
endif()

add_library(qb_whisper INTERFACE)
# SYSTEM keeps ggml's headers from tripping our warnings.
target_include_directories(qb_whisper SYSTEM INTERFACE "${QB_WHISPER_SOURCE}/include"
                                                       "${QB_WHISPER_SOURCE}/ggml/include")
foreach(library ${qb_whisper_names})
  add_library(qb_whisper_${library} SHARED IMPORTED)
  set_target_properties(qb_whisper_${library} PROPERTIES
    IMPORTED_LOCATION "${qb_whisper_libs}/lib${library}.so")
  target_link_libraries(qb_whisper INTERFACE qb_whisper_${library})
endforeach()
if(TARGET whisper-libs)
  add_dependencies(qb_whisper whisper-libs)
endif()
