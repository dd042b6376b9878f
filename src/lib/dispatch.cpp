#include "lib/dispatch.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "lib/app_state.h"
#include "lib/command_args.h"
#include "lib/json_write.h"
#include "lib/settings_commands.h"
#include "lib/sound_commands.h"

namespace qb {
namespace {

struct Context {
  AppState* state;
  const CommandCall& call;
  CommandArgs args;
};

// Each row reads its arguments in order, runs the body and renders the reply.
using Runner = Result<std::string> (*)(Context&);

struct CommandRow {
  std::string_view name;
  bool uses_state;
  Runner run;
};

constexpr CommandRow kCommands[] = {
    // Settings and the data folder.
    {"get_settings", true,
     [](Context& c) -> Result<std::string> { return settings_json(get_settings(*c.state)); }},
    {"save_settings", true,
     [](Context& c) -> Result<std::string> {
       QB_TRY_ASSIGN(Settings incoming, c.args.read("incoming", read_settings_value));
       QB_TRY_ASSIGN(Settings saved, save_settings(*c.state, c.call.host, std::move(incoming)));
       return settings_json(saved);
     }},
    {"data_folder", true,
     [](Context& c) -> Result<std::string> { return json::quoted(data_folder(*c.state)); }},

    // Sound output.
    {"sounds", false, [](Context&) -> Result<std::string> { return sounds_json(); }},
    {"test_sound", true,
     [](Context& c) -> Result<std::string> {
       QB_TRY_ASSIGN(SoundId sound, c.args.read("sound", read_sound_value));
       test_sound(*c.state, sound);
       return std::string("null");
     }},
    {"set_custom_sound", true,
     [](Context& c) -> Result<std::string> {
       QB_TRY_ASSIGN(std::string path, c.args.text("path"));
       QB_TRY_ASSIGN(std::string name, set_custom_sound(*c.state, path));
       return json::quoted(name);
     }},
};

constexpr std::size_t kLongestName = 20;

// Rows grouped by name length, so a lookup compares bytes only against names
// of the same length.
struct LengthIndex {
  std::array<std::vector<const CommandRow*>, kLongestName + 1> by_length;
  LengthIndex() {
    for (const CommandRow& row : kCommands) by_length[row.name.size()].push_back(&row);
  }
};

const CommandRow* find_command(std::string_view name) {
  static const LengthIndex index;
  if (name.size() > kLongestName) return nullptr;
  for (const CommandRow* row : index.by_length[name.size()]) {
    if (row->name == name) return row;
  }
  return nullptr;
}

}  // namespace

std::string not_found_text(const std::string& name) { return fmt::format("Command {} not found", name); }

std::optional<CommandReply> dispatch_command(AppState* state, const CommandCall& call) {
  const CommandRow* row = find_command(call.name);
  if (!row) return std::nullopt;
  if (row->uses_state && !state) {
    return CommandReply{false, json::quoted(fmt::format(
                                   "state not managed for field `state` on command `{}`",
                                   call.name))};
  }
  Context context{state, call, CommandArgs(call)};
  Result<std::string> reply = row->run(context);
  if (!reply) return CommandReply{false, json::quoted(reply.error().outermost())};
  return CommandReply{true, std::move(*reply)};
}

}  // namespace qb
