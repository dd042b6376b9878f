// The audio device layer over the PulseAudio client library.
#pragma once

#include <memory>

#include "platform/audio_device.h"
#include "platform/pulse_connection.h"

namespace qb {

std::shared_ptr<AudioLayer> make_pulse_audio_layer(PulseOptions options = {});

}  // namespace qb
