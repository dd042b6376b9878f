/*
 * Parses the JSON messages the page posts into either a backend invoke or a shell operation, then
 * turns a shell operation into a typed call after checking the permission list. Each failure's
 * text names the member that was missing or had the wrong type, so the page learns why it was
 * rejected. read_shell_call works on the ShellMessage that parse_page_message produces.
 */
#include "host/page_message.h"

#include <utility>

#include "host/shell_permissions.h"

namespace qb {
namespace {

Result<std::string> string_member(const json::Value& object, const char* key,
                                  std::string_view what) {
  auto found = object.find(key);
  // A member that is present but not a string, such as "op": 3, fails the same way as a missing
  // one.
  if (found == object.end() || !found->is_string()) {
    return fail(std::string(what) + " needs a text \"" + key + "\"");
  }
  return found->get<std::string>();
}

json::Value args_of(const json::Value& message) {
  auto found = message.find("args");
  // A missing args becomes an empty object; any other value, even null or a list, is passed on
  // unchanged for the next reader to judge.
  return found == message.end() ? json::Value::object() : *found;
}

Result<std::vector<OpenDialogFilter>> read_filters(const json::Value& options) {
  std::vector<OpenDialogFilter> filters;
  auto found = options.find("filters");
  // Absent or null filters mean an empty list, not an error.
  if (found == options.end() || found->is_null()) return filters;
  if (!found->is_array()) return fail("dialog|open filters must be a list");
  for (const auto& entry : *found) {
    if (!entry.is_object()) return fail("dialog|open filters must be a list of objects");
    OpenDialogFilter filter;
    QB_TRY_ASSIGN(filter.name, string_member(entry, "name", "A dialog|open filter"));
    auto extensions = entry.find("extensions");
    // A filter whose extensions list is empty is accepted.
    if (extensions == entry.end() || !extensions->is_array()) {
      return fail("A dialog|open filter needs a list \"extensions\"");
    }
    for (const auto& extension : *extensions) {
      if (!extension.is_string()) return fail("A dialog|open filter's extensions must be texts");
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// The dialog picks one existing file: a request for several files or a folder
// is one it cannot answer.
Result<OpenDialogCall> read_open_call(const json::Value& args) {
  json::Value options = json::Value::object();
  // Absent or null options leave an empty object, so the flag checks below find nothing.
  if (auto found = args.find("options"); found != args.end() && !found->is_null()) {
    if (!found->is_object()) return fail("dialog|open options must be an object");
    options = *found;
  }
  for (const char* key : {"multiple", "directory"}) {
    auto flag = options.find(key);
    // The call is refused only by a flag that is present, not null and not false; true and any
    // other value, such as "yes", refuse it.
    if (flag == options.end() || flag->is_null() || *flag == false) continue;
    return fail(std::string("dialog|open supports a single file only (") + key + ")");
  }
  OpenDialogCall call;
  QB_TRY_ASSIGN(call.filters, read_filters(options));
  return call;
}

}  // namespace

Result<PageMessage> parse_page_message(std::string_view message_json) {
  // With exceptions off, malformed text comes back as a discarded value, so a bad message becomes
  // an error result instead of a throw.
  auto message = json::Value::parse(message_json, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) return fail("Malformed message");
  QB_TRY_ASSIGN(std::string op, string_member(message, "op", "A message"));
  if (op == "invoke") {
    QB_TRY_ASSIGN(std::string command, string_member(message, "command", "An invoke message"));
    return InvokeMessage{std::move(command), args_of(message)};
  }
  if (op == "plugin") {
    QB_TRY_ASSIGN(std::string name, string_member(message, "name", "A plugin message"));
    return ShellMessage{std::move(name), args_of(message)};
  }
  return fail("Unknown message op " + op);
}

Result<ShellCall> read_shell_call(const ShellMessage& message) {
  const std::string& name = message.name;
  auto operation = permitted_shell_operation(name);
  // The permission check runs before any argument is read, so a refused name fails with the same
  // text whatever its args are.
  if (!operation) return fail(refused_operation_text(name));
  const json::Value& args = message.args;
  // Every shell operation needs an object, even one that reads nothing from it, such as
  // window|minimize.
  if (!args.is_object()) return fail(name + " needs an argument object");

  switch (*operation) {
    case ShellOperation::kListen:
    case ShellOperation::kUnlisten: {
      QB_TRY_ASSIGN(std::string event, string_member(args, "event", name));
      // Listen and unlisten share one reader, and the flag tells them apart.
      return ListenCall{std::move(event), *operation == ShellOperation::kListen};
    }
    case ShellOperation::kMinimize:
      return WindowCall{WindowOperation::kMinimize};
    case ShellOperation::kToggleMaximize:
      return WindowCall{WindowOperation::kToggleMaximize};
    case ShellOperation::kClose:
      return WindowCall{WindowOperation::kClose};
    case ShellOperation::kStartDragging:
      return WindowCall{WindowOperation::kStartDragging};
    case ShellOperation::kSetAlwaysOnTop: {
      auto value = args.find("value");
      if (value == args.end() || !value->is_boolean()) {
        return fail(name + " needs a boolean \"value\"");
      }
      return AlwaysOnTopCall{value->get<bool>()};
    }
    case ShellOperation::kOpenDialog:
      return read_open_call(args);
    case ShellOperation::kAsk: {
      QB_TRY_ASSIGN(std::string text, string_member(args, "text", name));
      return AskCall{std::move(text)};
    }
  }
  // This is reached only if the operation holds a value outside the listed cases, and it keeps
  // every path returning.
  return fail(refused_operation_text(name));
}

}  // namespace qb
