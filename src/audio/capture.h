// Microphone capture: the thread "quibbet-mic" opens the chosen input device
// and keeps its stream running; the stream's data callback converts every
// block to 16 kHz mono for the transcription worker and meters its level.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "audio/audio_block.h"
#include "audio/cell_scales.h"
#include "base/channel.h"
#include "base/error.h"
#include "platform/audio_device.h"

namespace qb {

inline constexpr const char* kUnknownInputName = "Unknown input";

// The capture thread waits for this channel to close: dropping the sender is
// the stop, and it wakes the thread at once.
using CaptureStop = Sender<std::monostate>;

// One running capture. Destroying it stops the stream and joins the thread.
class Capture {
 public:
  Capture(std::string device_name, CaptureStop stop,
          std::shared_ptr<std::atomic<std::uint32_t>> level, std::thread thread);
  Capture(Capture&&) noexcept = default;
  Capture& operator=(Capture&& other) noexcept;
  ~Capture() { stop(); }

  const std::string& device_name() const { return device_name_; }
  // The latest block's peak, 0..1.
  float level() const {
    return level_ ? static_cast<float>(level_->load()) / kLevelCellScale : 0.0f;
  }
  // Wakes the thread and waits for it; no callback runs afterwards.
  void stop();

 private:
  std::string device_name_;
  CaptureStop stop_;
  std::shared_ptr<std::atomic<std::uint32_t>> level_;
  std::thread thread_;
};

// Starts capturing `wanted` (the first input device of that exact name), else
// the default input device, and waits for the thread's answer.
Result<Capture> start_capture(std::shared_ptr<AudioLayer> layer, std::optional<std::string> wanted,
                              Sender<AudioBlock> audio,
                              std::shared_ptr<std::atomic<std::uint32_t>> gain_cell);

struct InputDevice {
  std::string name;
  bool is_default = false;
  bool operator==(const InputDevice&) const = default;
};

// Every input device whose name can be read, flagged when it is the default;
// empty when the devices cannot be listed.
std::vector<InputDevice> list_input_devices(AudioLayer& layer);
std::string input_devices_json(const std::vector<InputDevice>& devices);

// The stream's error callback: one line on standard error.
void on_input_error(std::string_view description);

}  // namespace qb
