// The page's messages to the window shell on any bytes: reading one, and the
// shell operation's arguments after it, never crashes or hangs; and a message
// means what its content says: written out again from what was read, it reads
// as the same message with the same outcome.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "host/page_message.h"

namespace {

std::string outcome(const qb::ShellMessage& message) {
  auto call = qb::read_shell_call(message);
  return call ? "ok " + std::to_string(call->index()) : "refused " + call.error().outermost();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto message = qb::parse_page_message(bytes);
  if (!message) return 0;
  if (const auto* invoke = std::get_if<qb::InvokeMessage>(&*message)) {
    qb::json::Value again = {
        {"op", "invoke"}, {"command", invoke->command}, {"args", invoke->args}};
    auto reread = qb::parse_page_message(again.dump());
    const auto* same = reread ? std::get_if<qb::InvokeMessage>(&*reread) : nullptr;
    if (!same || same->command != invoke->command || same->args != invoke->args) std::abort();
    return 0;
  }
  const auto& shell = std::get<qb::ShellMessage>(*message);
  qb::json::Value again = {{"op", "plugin"}, {"name", shell.name}, {"args", shell.args}};
  auto reread = qb::parse_page_message(again.dump());
  const auto* same = reread ? std::get_if<qb::ShellMessage>(&*reread) : nullptr;
  if (!same || same->name != shell.name || same->args != shell.args) std::abort();
  if (outcome(shell) != outcome(*same)) std::abort();
  return 0;
}
