// The page's messages to the window shell, as the page's bridge posts them:
//   {op: "invoke", command: "<name>", args: {...}}   a backend command
//   {op: "plugin", name: "<component|operation>", args: {...}}   a shell operation
// and the shell operations' arguments.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json_read.h"

namespace qb {

struct InvokeMessage {
  std::string command;
  json::Value args;  // as sent; the dispatcher judges it
};

struct ShellMessage {
  std::string name;
  json::Value args;
};

using PageMessage = std::variant<InvokeMessage, ShellMessage>;

Result<PageMessage> parse_page_message(std::string_view message_json);

// The permitted shell operations with their arguments read.
struct ListenCall {
  std::string event;
  bool listen;  // false: unlisten
};
enum class WindowOperation { kMinimize, kToggleMaximize, kClose, kStartDragging };
struct WindowCall {
  WindowOperation operation;
};
struct AlwaysOnTopCall {
  bool value;
};
struct OpenDialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct OpenDialogCall {
  std::vector<OpenDialogFilter> filters;
};
struct AskCall {
  std::string text;
};

using ShellCall = std::variant<ListenCall, WindowCall, AlwaysOnTopCall, OpenDialogCall, AskCall>;

// Refuses what the permission list does not hold, then reads the arguments.
Result<ShellCall> read_shell_call(const ShellMessage& message);

}  // namespace qb
