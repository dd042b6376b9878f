// The page's one entry point: a command by exact name with a JSON argument
// object, answered with compact JSON or one plain error text.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/json_read.h"
#include "lib/host.h"

namespace qb {

struct AppState;
class AudioLayer;

struct RawBytes {
  std::string bytes;
};

struct CommandCall {
  std::string name;
  // The argument object as sent, or a raw bytes payload.
  std::variant<json::Value, RawBytes> arguments = json::Value::object();
  // The sending window and the application handle (events).
  Host* host = nullptr;
  // The shell's audio device layer, for the commands that list devices
  // without the application state.
  AudioLayer* devices = nullptr;
};

struct CommandReply {
  bool ok;
  // Success: the reply value's compact JSON. Failure: a JSON string with the error text.
  std::string json;
};

// nullopt when `call.name` is not a command: nothing ran and the host answers
// with not_found_text(). Both hosts take calls only once setup has built `state`.
std::optional<CommandReply> dispatch_command(AppState& state, const CommandCall& call);

std::string not_found_text(const std::string& name);

}  // namespace qb
