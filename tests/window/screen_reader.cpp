/*
 * Runs the AT-SPI listener script as a child process and reads its standard output as one JSON
 * object per line. The constructor polls lines() until one of them carries a "ready" key, so a
 * constructed ScreenReader already has a listener attached to the window's document. events()
 * keeps only the lines that have a "type". wait_for scans those from a given index onward, so a
 * caller can pass a returned index plus one to wait for a later event. tells is a matcher for
 * wait_for.
 */
#include "window/screen_reader.h"

#include <sstream>
#include <stdexcept>

#include "support/wait.h"

namespace qb::test {
namespace {

using nlohmann::json;

// Formats the heard events for a timeout message, one indented event per line. With no events it
// gives " nothing", so the message reads "it heard: nothing".
std::string listing(const std::vector<json>& events) {
  std::string text;
  for (const json& event : events) text += "\n  " + event.dump();
  return text.empty() ? " nothing" : text;
}

}  // namespace

ScreenReader::ScreenReader(const AccessibilityBus& bus, const std::filesystem::path& dir,
                           std::chrono::milliseconds timeout) {
  // Debian's own interpreter: the one that has the GObject bindings of AT-SPI.
  listener_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/python3", QB_SOURCE_DIR "/tests/window/atspi_listener.py"},
      EnvironmentChange{.set = {bus.env()}, .unset = {"DISPLAY", "WAYLAND_DISPLAY"}},
      dir / "atspi-listener");
  // A listener that has already exited makes the predicate throw with its stderr, instead of
  // returning false until the timeout.
  wait_until(
      [&] {
        if (!listener_->running()) {
          throw std::runtime_error("the AT-SPI listener ended: " + listener_->stderr_text());
        }
        for (const json& line : lines()) {
          if (line.contains("ready")) return true;
        }
        return false;
      },
      timeout, "the window's document on the accessibility bus");
}

std::vector<json> ScreenReader::lines() const {
  std::vector<json> all;
  // Each call rereads all the stdout captured so far, so the result always starts from the first
  // line the listener wrote.
  std::istringstream text(listener_->stdout_text());
  // A line still being written has no newline yet and is read next time.
  for (std::string line; std::getline(text, line);) {
    // For example, stdout {"ready":1}\n{"ty yields one object; the unfinished second piece is
    // dropped.
    if (text.eof()) break;
    // A complete line that is not valid JSON makes json::parse throw out of whatever wait called
    // this.
    all.push_back(json::parse(line));
  }
  return all;
}

std::vector<json> ScreenReader::events() const {
  std::vector<json> all;
  // Lines without "type", such as the ready line, are left out, so the indices from wait_for refer
  // to events() and not to lines().
  for (json& line : lines()) {
    if (line.contains("type")) all.push_back(std::move(line));
  }
  return all;
}

std::size_t ScreenReader::wait_for(std::size_t from,
                                   const std::function<bool(const json&)>& matches,
                                   std::chrono::milliseconds timeout,
                                   const std::string& what) const {
  std::size_t found = 0;
  try {
    wait_until(
        [&] {
          std::vector<json> heard = events();
          // A `from` of 0 searches every event heard so far.
          for (std::size_t i = from; i < heard.size(); ++i) {
            if (matches(heard[i])) {
              found = i;
              return true;
            }
          }
          return false;
        },
        timeout, what);
  } catch (const WaitTimedOut&) {
    // The list is read again after the wait ended, so it shows everything heard up to the timeout.
    throw WaitTimedOut("a screen reader to be told " + what + "; it heard:" + listing(events()));
  }
  return found;
}

bool tells(const json& event, const std::string& text) {
  // A missing "child" or "source" falls back to an empty object, and a missing field compares as
  // JSON null, so an incomplete event gives false rather than throwing.
  const json& child = event.value("child", json::object());
  const json& source = event.value("source", json::object());
  return event.value("type", "") == "object:children-changed:add" &&
         child.value("text", json()) == text && source.value("live", json()) == "polite";
}

}  // namespace qb::test
