/*
 * Routes one page command to its handler by exact name. The static table kCommands pairs each name
 * with a runner that reads its arguments through CommandArgs, calls the matching command function
 * on AppState and renders the result as compact JSON. dispatch_command finds the row, builds a
 * Context for that single call and turns the runner's Result into a CommandReply. An unknown name
 * yields nullopt so the host can answer with not_found_text(). A failure yields a reply whose json
 * is a quoted error string.
 */
#include "lib/dispatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "base/json_write.h"
#include "lib/app_state.h"
#include "lib/command_args.h"
#include "lib/mic_commands.h"
#include "lib/model_arg.h"
#include "lib/model_commands.h"
#include "lib/session_commands.h"
#include "lib/settings_commands.h"
#include "lib/sound_commands.h"
#include "lib/stats_commands.h"
#include "lib/word_commands.h"

namespace qb {
namespace {

// Built fresh for each call and passed by reference to the runner. `args` holds a reference to
// `call`, so a Context must not outlive the call it was built from.
struct Context {
  AppState& state;
  const CommandCall& call;
  CommandArgs args;
};

// Each row reads its arguments in order, runs the body and renders the reply.
using Runner = Result<std::string> (*)(Context&);

// `name` is a string_view onto a literal, so the rows can be constexpr and need no allocation.
struct CommandRow {
  std::string_view name;
  Runner run;
};

// Each runner stops at its first failing argument and returns that error before the command body
// runs. For example, add_word with no "phrase" fails before the tier is read and before any state
// changes. Commands with nothing to return answer with the JSON literal null.
constexpr CommandRow kCommands[] = {
    // Settings and the data folder.
    {"get_settings",
     [](Context& c) -> Result<std::string> { return settings_json(get_settings(c.state)); }},
    {"save_settings",
     [](Context& c) -> Result<std::string> {
       // The whole "incoming" object must read as Settings; otherwise the error is reported under
       // the key "incoming".
       QB_TRY_ASSIGN(Settings incoming, c.args.read("incoming", read_settings_value));
       // The call's host is passed through so save_settings can reach the sending window.
       QB_TRY_ASSIGN(Settings saved, save_settings(c.state, c.call.host, std::move(incoming)));
       return settings_json(saved);
     }},
    {"data_folder",
     [](Context& c) -> Result<std::string> { return json::quoted(data_folder(c.state)); }},

    // Speech models and their download.
    {"models", [](Context& c) -> Result<std::string> { return serialize_models(models(c.state)); }},
    {"readiness",
     [](Context& c) -> Result<std::string> {
       // The microphone flag is taken from a live device listing at the time of the call, not from
       // settings.
       bool has_microphone = !list_input_devices(*c.state.audio).empty();
       return readiness_json(readiness(c.state, has_microphone));
     }},
    {"delete_model",
     [](Context& c) -> Result<std::string> {
       QB_TRY_ASSIGN(ModelId size, read_model_arg(c.args));
       // Whether a session is running is checked here and passed in, so delete_model itself does
       // not read the session slot.
       QB_TRY_ASSIGN(auto rows, delete_model(c.state, size, session_running(c.state)));
       return serialize_models(rows);
     }},
    {"download_status",
     [](Context& c) -> Result<std::string> {
       return download_status_json(download_status(c.state));
     }},
    {"start_model_download",
     [](Context& c) -> Result<std::string> {
       QB_TRY_ASSIGN(ModelId size, read_model_arg(c.args));
       QB_TRY(start_model_download(c.state, size));
       return std::string("null");
     }},
    // The word list.
    {"word_list",
     [](Context& c) -> Result<std::string> { return word_list_view_json(word_list(c.state)); }},
    {"add_word",
     [](Context& c) -> Result<std::string> {
       QB_TRY_ASSIGN(std::string phrase, c.args.text("phrase"));
       QB_TRY_ASSIGN(Tier tier, read_tier_arg(c.args));
       QB_TRY_ASSIGN(WordListView view, add_word(c.state, phrase, tier));
       return word_list_view_json(view);
     }},
    {"set_word_enabled",
     [](Context& c) -> Result<std::string> {
       QB_TRY_ASSIGN(std::string phrase, c.args.text("phrase"));
       QB_TRY_ASSIGN(bool enabled, c.args.boolean("enabled"));
       QB_TRY_ASSIGN(WordListView view, set_word_enabled(c.state, phrase, enabled));
       return word_list_view_json(view);
     }},
    {"set_tier_enabled",
     [](Context& c) -> Result<std::string> {
       QB_TRY_ASSIGN(Tier tier, read_tier_arg(c.args));
       QB_TRY_ASSIGN(bool enabled, c.args.boolean("enabled"));
       QB_TRY_ASSIGN(WordListView view, set_tier_enabled(c.state, tier, enabled));
       return word_list_view_json(view);
     }},
    {"allow_word",
     [](Context& c) -> Result<std::string> {
       QB_TRY_ASSIGN(std::string phrase, c.args.text("phrase"));
       QB_TRY_ASSIGN(WordListView view, allow_word(c.state, phrase));
       return word_list_view_json(view);
     }},
    {"unallow_word",
     [](Context& c) -> Result<std::string> {
       QB_TRY_ASSIGN(std::string phrase, c.args.text("phrase"));
       QB_TRY_ASSIGN(WordListView view, unallow_word(c.state, phrase));
       return word_list_view_json(view);
     }},
    // Session records and the history report.
    {"history",
     [](Context& c) -> Result<std::string> {
       QB_TRY_ASSIGN(HistoryRange range, c.args.read("range", read_enum_value<HistoryRange>));
       // The report is computed against the current local time, read once per call.
       return history_report_json(history(c.state, range, local_now()));
     }},
    {"rename_session",
     [](Context& c) -> Result<std::string> {
       QB_TRY_ASSIGN(std::string id, c.args.text("id"));
       QB_TRY_ASSIGN(std::string name, c.args.text("name"));
       QB_TRY(rename_session(c.state, id, name));
       return std::string("null");
     }},
    {"delete_session",
     [](Context& c) -> Result<std::string> {
       QB_TRY_ASSIGN(std::string id, c.args.text("id"));
       QB_TRY(delete_session(c.state, id));
       return std::string("null");
     }},
    {"clear_all_stats",
     [](Context& c) -> Result<std::string> {
       QB_TRY(clear_all_stats(c.state));
       return std::string("null");
     }},
    // Sound output.
    {"sounds", [](Context&) -> Result<std::string> { return sounds_json(); }},
    {"test_sound",
     [](Context& c) -> Result<std::string> {
       QB_TRY_ASSIGN(SoundId sound, c.args.read("sound", read_enum_value<SoundId>));
       test_sound(c.state, sound);
       return std::string("null");
     }},
    {"set_custom_sound",
     [](Context& c) -> Result<std::string> {
       QB_TRY_ASSIGN(std::string path, c.args.text("path"));
       QB_TRY_ASSIGN(std::string name, set_custom_sound(c.state, path));
       return json::quoted(name);
     }},

    // Listening sessions and the microphone.
    {"start_session",
     [](Context& c) -> Result<std::string> {
       QB_TRY_ASSIGN(std::string name, c.args.text("name"));
       QB_TRY_ASSIGN(SessionSnapshot snapshot, start_session(c.state, c.call.host, name));
       return snapshot_json(snapshot);
     }},
    {"stop_session",
     [](Context& c) -> Result<std::string> {
       QB_TRY_ASSIGN(SessionSnapshot snapshot, stop_session(c.state));
       return snapshot_json(snapshot);
     }},
    {"session_snapshot",
     [](Context& c) -> Result<std::string> {
       auto snapshot = session_snapshot(c.state);
       // No running session answers null, not an error.
       return snapshot ? snapshot_json(*snapshot) : std::string("null");
     }},
    {"dismiss_slip",
     [](Context& c) -> Result<std::string> {
       QB_TRY_ASSIGN(std::string phrase, c.args.text("phrase"));
       QB_TRY_ASSIGN(SessionSnapshot snapshot, dismiss_slip(c.state, phrase));
       return snapshot_json(snapshot);
     }},
    {"inputs",
     [](Context& c) -> Result<std::string> {
       // With no device layer on the call, the answer is an empty list rather than an error.
       if (!c.call.devices) return std::string("[]");
       return input_devices_json(inputs(*c.call.devices));
     }},
    {"mic_test_start",
     [](Context& c) -> Result<std::string> {
       QB_TRY_ASSIGN(std::string device, mic_test_start(c.state));
       return json::quoted(device);
     }},
    {"mic_test_stop",
     [](Context& c) -> Result<std::string> {
       mic_test_stop(c.state);
       return std::string("null");
     }},
    {"mic_level",
     [](Context& c) -> Result<std::string> { return json::format_f32(mic_level(c.state)); }},
};

// A plain scan: comparing 29 short names costs less than reading the arguments.
const CommandRow* find_command(std::string_view name) {
  // Compares the projected `name` field of each row with the requested name; the first exact match
  // wins.
  auto row = std::ranges::find(kCommands, name, &CommandRow::name);
  return row == std::end(kCommands) ? nullptr : row;
}

}  // namespace

std::string not_found_text(const std::string& name) {
  return fmt::format("Command {} not found", name);
}

std::optional<CommandReply> dispatch_command(AppState& state, const CommandCall& call) {
  const CommandRow* row = find_command(call.name);
  // Unknown names run nothing and build no Context.
  if (!row) return std::nullopt;
  Context context{state, call, CommandArgs(call)};
  Result<std::string> reply = row->run(context);
  // Only the text from outermost() reaches the page, quoted as a JSON string.
  if (!reply) return CommandReply{false, json::quoted(reply.error().outermost())};
  return CommandReply{true, std::move(*reply)};
}

}  // namespace qb
