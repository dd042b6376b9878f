/*
 * Runs the beep thread: it opens the default output, answers its starter once through start_reply,
 * then takes commands one by one, playing beeps and loading custom sounds, until recv finds no
 * sender left. start_beep_thread spawns it and blocks on that one answer, and only on success
 * wraps the command sender and thread in a BeepHandle, whose destructor drops the sender and
 * joins.
 */
#include "beep/beep_thread.h"

#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "base/stderr_line.h"
#include "base/thread_name.h"

namespace qb {
namespace {

void report(const std::string& text) {
  write_stderr_line("[beep] " + text);
}

}  // namespace

void beep_thread(BeepDevices devices, Sender<BeepStartAnswer> start_reply,
                 Receiver<BeepCommand> commands) {
  set_current_thread_name("quibbet-beep");
  auto output = devices.audio->open_default_output();
  if (!output) {
    // Ends without reading any command; the starter sees this text and lets the thread go.
    start_reply.send(std::string("No audio output device available for the beep"));
    return;
  }
  // Fields in declaration order: devices, output, remembered name, tone cache, custom sound.
  BeepPlayer player{std::move(devices), std::move(*output), std::nullopt, {}, std::nullopt};
  // Read after the stream is open, so it names the device just opened.
  player.remembered_output_name = player.devices.audio->default_output_name();
  start_reply.send(std::nullopt);
  start_reply.reset();

  // recv gives nothing once every sender is gone, which ends the loop and the thread.
  while (auto command = commands.recv()) {
    if (auto* play = std::get_if<PlayRequest>(&*command)) {
      auto played = player.play(*play);
      // A play has no reply channel, so a failure is only logged.
      if (!played) report(played.error().outermost());
    } else if (auto* load = std::get_if<LoadCustomRequest>(&*command)) {
      auto loaded = player.load_custom(load->path);
      if (loaded) {
        load->reply.send(std::move(*loaded));
      } else {
        // Only the outermost text goes back, so the caller gets one plain text.
        load->reply.send(Error(loaded.error().outermost()));
      }
      load->reply.reset();
    }
  }
}

Result<BeepHandle> start_beep_thread(BeepDevices devices) {
  auto [command_sender, command_receiver] = make_channel<BeepCommand>();
  auto [start_sender, start_receiver] = make_channel<BeepStartAnswer>();
  std::thread thread;
  try {
    thread = std::thread(beep_thread, std::move(devices), std::move(start_sender),
                         std::move(command_receiver));
  } catch (const std::system_error&) {
    return fail("Could not start the audio thread");
  }
  // Blocks until the thread answers or ends without answering.
  std::optional<BeepStartAnswer> answer = start_receiver.recv();
  // No answer means the thread ended first; an answer holding text is the thread's error.
  if (!answer || *answer) {
    thread.detach();  // it has ended or is ending; nobody waits for it
    if (!answer) return fail("The audio thread stopped before it started");
    return fail(**answer);
  }
  return BeepHandle(std::move(command_sender), std::move(thread));
}

}  // namespace qb
