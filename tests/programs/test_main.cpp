// The main of the test binaries. whisper.cpp's libraries read the environment
// once, when they load: it is set first, as the programs set it, so tests that
// recognise in process run the way the programs do.
#include <gtest/gtest.h>

#include "transcribe/cpu_backend.h"

int main(int argc, char** argv) {
  qb::set_recognition_environment();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
