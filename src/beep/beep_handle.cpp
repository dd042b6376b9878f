#include "beep/beep_handle.h"

namespace qb {

// Out of line: inlined into a caller that builds a Play, GCC 12 wrongly warns
// that the LoadCustom alternative's string may be used uninitialised.
bool BeepHandle::send(BeepCommand command) const {
  return sender_ && sender_.send(std::move(command));
}

Result<std::string> load_custom_sound(const BeepHandle& beep, const std::string& path) {
  if (!beep.has_sender()) return fail("The audio thread is not running");
  auto [reply, answer] = make_channel<BeepAnswer>();
  if (!beep.send(LoadCustomRequest{std::move(reply), path})) {
    return fail("The audio thread is not running");
  }
  auto message = answer.recv();
  if (!message) return fail("The audio thread stopped while reading that file");
  if (auto* error = std::get_if<Error>(&*message)) return fail(std::move(*error));
  return std::get<std::string>(std::move(*message));
}

}  // namespace qb
