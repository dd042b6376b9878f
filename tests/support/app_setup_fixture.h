// setup_app on a data folder of the test's own, with the in-memory audio layer
// in place of the sound server.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "lib/setup.h"
#include "support/fake_audio_layer.h"
#include "support/temp_dir.h"
#include "support/test_setup.h"

namespace qb::test {

class AppSetupTest : public ::testing::Test {
 protected:
  Result<std::unique_ptr<AppState>> setup() {
    return setup_app(test_setup_options(dir_.path(), layer_));
  }

  TempDir dir_;
  std::shared_ptr<FakeAudioLayer> layer_ = std::make_shared<FakeAudioLayer>();
};

}  // namespace qb::test
