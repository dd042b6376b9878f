// The sound thread's request types and the handle that AppState keeps.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "base/channel.h"
#include "base/error.h"
#include "base/monotonic_clock.h"
#include "beep/sound_id.h"

namespace qb {

// One answer of the sound thread: success text, or an error text.
using BeepAnswer = std::variant<std::string, Error>;

struct PlayRequest {
  float volume;
  float length;
  SoundId sound;
  // When the beep was asked for: one that cannot start soon after is dropped.
  Instant requested = std::chrono::steady_clock::now();
};
struct LoadCustomRequest {
  Sender<BeepAnswer> reply;
  std::string path;
};
using BeepCommand = std::variant<PlayRequest, LoadCustomRequest>;

// Start reply: success (nullopt) or the thread's error text.
using BeepStartAnswer = std::optional<std::string>;

class BeepHandle {
 public:
  BeepHandle() = default;
  BeepHandle(Sender<BeepCommand> sender, std::thread thread)
      : sender_(std::move(sender)), thread_(std::move(thread)) {}
  BeepHandle(BeepHandle&&) noexcept = default;
  // Assigning over a running thread would end the process; a handle is made
  // once and kept.
  BeepHandle& operator=(BeepHandle&&) = delete;
  // The thread serves what is queued and ends once its sender is gone.
  ~BeepHandle() {
    sender_.reset();
    if (thread_.joinable()) thread_.join();
  }

  // A request that cannot be sent is dropped; false then.
  bool send(BeepCommand command) const;
  bool has_sender() const { return static_cast<bool>(sender_); }

 private:
  Sender<BeepCommand> sender_;
  std::thread thread_;
};

// Asks the sound thread to decode `path` as the custom sound and waits for the
// answer: the sound's name, or an error with one plain text.
Result<std::string> load_custom_sound(const BeepHandle& beep, const std::string& path);

}  // namespace qb
