# whisper.cpp + ggml: a separate CMake build (cmake/whisper-build) whose
# shared libraries are imported. The sanitizers and the fuzzer instrument only
# our code, so every build of the program can link one build of these: give
# QB_WHISPER_BUILD to reuse another build tree's (its whisper/ folder);
# without it this build tree builds its own at configure time and brings it up
# to date on every configure.
set(QB_WHISPER_SOURCE "${PROJECT_SOURCE_DIR}/third_party/whisper.cpp")
set(QB_WHISPER_BUILD "" CACHE PATH "A whisper.cpp + ggml build to link instead of building one")

function(qb_run_or_fail what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed:\n${out}")
  endif()
endfunction()

if(NOT EXISTS "${QB_WHISPER_SOURCE}/CMakeLists.txt")
  message(FATAL_ERROR "whisper.cpp source missing: run scripts/setup.sh first")
endif()
if(QB_WHISPER_BUILD)
  set(qb_whisper_build "${QB_WHISPER_BUILD}")
else()
  set(qb_whisper_build "${CMAKE_BINARY_DIR}/whisper")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${PROJECT_SOURCE_DIR}/cmake/whisper-build/CMakeLists.txt")
  message(STATUS "Building whisper.cpp + ggml in ${qb_whisper_build}")
  qb_run_or_fail("Configuring whisper.cpp"
    "${CMAKE_COMMAND}" -S "${PROJECT_SOURCE_DIR}/cmake/whisper-build" -B "${qb_whisper_build}"
    -G "${CMAKE_GENERATOR}" "-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}"
    "-DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}" "-DQB_WHISPER_SOURCE=${QB_WHISPER_SOURCE}")
  qb_run_or_fail("Building whisper.cpp"
    "${CMAKE_COMMAND}" --build "${qb_whisper_build}" --target whisper)
endif()

set(qb_whisper_libs "${qb_whisper_build}/bin")
if(NOT EXISTS "${qb_whisper_libs}/libwhisper.so")
  message(FATAL_ERROR "no whisper.cpp build in ${qb_whisper_build}")
endif()
add_library(qb_whisper INTERFACE)
# SYSTEM keeps ggml's headers from tripping our warnings.
target_include_directories(qb_whisper SYSTEM INTERFACE "${QB_WHISPER_SOURCE}/include"
                                                       "${QB_WHISPER_SOURCE}/ggml/include")
foreach(library whisper ggml ggml-base)
  add_library(qb_whisper_${library} SHARED IMPORTED)
  set_target_properties(qb_whisper_${library} PROPERTIES
    IMPORTED_LOCATION "${qb_whisper_libs}/lib${library}.so")
  target_link_libraries(qb_whisper INTERFACE qb_whisper_${library})
endforeach()
