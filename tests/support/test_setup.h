// Start-up options for in-process tests: the in-memory audio layer with one
// output device, and the real sound-file decoder.
#pragma once

#include <filesystem>
#include <memory>
#include <utility>

#include "lib/setup.h"
#include "platform/sound_file.h"
#include "support/fake_audio_layer.h"

namespace qb::test {

inline SetupOptions test_setup_options(const std::filesystem::path& data_dir,
                                       std::shared_ptr<FakeAudioLayer> layer = nullptr) {
  if (!layer) {
    layer = std::make_shared<FakeAudioLayer>();
    layer->set_outputs({{"speakers", "Speakers"}}, "speakers");
  }
  SetupOptions options;
  options.data_dir = data_dir;
  options.audio = std::move(layer);
  options.decoder = make_sound_file_decoder();
  return options;
}

}  // namespace qb::test
