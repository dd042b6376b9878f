// setup_app on a data folder of the test's own, with the in-memory audio layer
// in place of the sound server.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "lib/setup.h"
#include "support/fake_audio_layer.h"
#include "support/temp_dir.h"

namespace qb::test {

class AppSetupTest : public ::testing::Test {
 protected:
  Result<std::unique_ptr<AppState>> setup() {
    SetupOptions options;
    options.data_dir = dir_.path();
    options.audio = layer_;
    options.decoder = make_sound_file_decoder();
    return setup_app(options);
  }

  TempDir dir_;
  std::shared_ptr<FakeAudioLayer> layer_ = std::make_shared<FakeAudioLayer>();
};

}  // namespace qb::test
