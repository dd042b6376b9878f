// Microphone capture: the thread "quibbet-mic" opens the chosen input device
// and keeps its stream running; the stream's data callback converts every
// block to 16 kHz mono for the transcription worker and meters its level.
// A lost input (the stream failed, the server went away or moved it to a
// monitor, or no block came for kNoAudioLimit) is opened again once a second:
// the chosen device when it is there, else the default input, never a monitor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "audio/audio_block.h"
#include "audio/capture_news.h"
#include "audio/cell_scales.h"
#include "base/channel.h"
#include "base/error.h"
#include "platform/audio_device.h"

namespace qb {

inline constexpr const char* kUnknownInputName = "Unknown input";

inline constexpr const char* kServerSilentText =
    "The sound server does not answer. Check your system's sound settings.";

// What the capture thread hears: a stop, or what a stream's callbacks report.
// `stream` tells which of the thread's streams reported (an older one's news
// is stale once it is gone).
struct CaptureStopRequest {};
struct StreamLost {
  std::uint64_t stream = 0;
  std::string cause;
};
struct StreamMoved {
  std::uint64_t stream = 0;
  std::optional<std::string> name;
};
using CaptureSignal = std::variant<CaptureStopRequest, StreamLost, StreamMoved>;

// What the capture shows while it runs: the device being captured (it
// changes when the server moves the stream or a lost input is replaced) and
// the latest block's peak (0 while no input is captured).
struct CaptureStatus {
  mutable std::mutex mutex;
  std::string device_name;
  std::atomic<std::uint32_t> level{0};
};

// One running capture. Destroying it stops the stream and joins the thread.
class Capture {
 public:
  Capture(std::shared_ptr<CaptureStatus> status, Sender<CaptureSignal> signals, std::thread thread);
  Capture(Capture&&) noexcept = default;
  Capture& operator=(Capture&& other) noexcept;
  ~Capture() { stop(); }

  std::string device_name() const;
  // The latest block's peak, 0..1.
  float level() const {
    return status_ ? static_cast<float>(status_->level.load()) / kLevelCellScale : 0.0f;
  }
  // Wakes the thread and waits for it; no callback runs afterwards. A thread
  // in the middle of opening an input again first finishes that attempt,
  // which the audio layer bounds.
  void stop();

 private:
  std::shared_ptr<CaptureStatus> status_;
  Sender<CaptureSignal> signals_;
  std::thread thread_;
};

// How a capture meets a lost input.
struct CaptureWatch {
  // Told of every loss, return and the giving up; may be empty. Called on the
  // capture thread.
  std::function<void(CaptureNews)> on_news = nullptr;
  // Stops trying this long after a loss; nullopt tries until stopped.
  std::optional<std::chrono::seconds> give_up_after = std::nullopt;
};

// How often a lost input is tried again.
inline constexpr std::chrono::seconds kReopenInterval{1};

// Starts capturing `wanted` (the first input device of that exact name), else
// the default input device, and waits for the thread's answer.
Result<Capture> start_capture(std::shared_ptr<AudioLayer> layer, std::optional<std::string> wanted,
                              Sender<AudioBlock> audio,
                              std::shared_ptr<std::atomic<std::uint32_t>> gain_cell,
                              CaptureWatch watch = {});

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
// A lost input is captured again: one line on standard error.
void on_input_back(std::string_view device_name);

}  // namespace qb
