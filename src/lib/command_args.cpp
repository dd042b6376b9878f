/*
 * Looks up keyed JSON arguments of a command call and reads them as typed values, with errors
 * naming the key and the command.
 */
#include "lib/command_args.h"

#include <variant>

namespace qb {

Result<const json::Value*> CommandArgs::find(const char* key) const {
  // A bytes payload has no keys, so every keyed lookup fails for it.
  if (std::holds_alternative<RawBytes>(call_.arguments)) {
    return fail(argument_error(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                         "payload",
                         call_.name, key)));
  }
  const auto& args = std::get<json::Value>(call_.arguments);
  // An argument value that is not an object is treated like a missing key.
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) return &*it;
  }
  return fail(
      argument_error(key, fmt::format("command {} missing required key {}", call_.name, key)));
}

Result<std::string> CommandArgs::text(const char* key) const {
  return read(key, [](const json::Value& v) -> Result<std::string> {
    // A value that is not a string fails with invalid_type instead of being converted.
    if (!v.is_string()) return fail(json::invalid_type(v, "a string"));
    return v.get<std::string>();
  });
}

Result<bool> CommandArgs::boolean(const char* key) const {
  return read(key, [](const json::Value& v) -> Result<bool> {
    if (!v.is_boolean()) return fail(json::invalid_type(v, "a boolean"));
    return v.get<bool>();
  });
}

}  // namespace qb
