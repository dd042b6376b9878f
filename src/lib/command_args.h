// Argument readers for the command table. Every failure is an argument error:
// "invalid args `<key>` for command `<name>`: <detail>".
#pragma once

#include <fmt/format.h>

#include <string>

#include "base/json_read.h"
#include "lib/dispatch.h"

namespace qb {

class CommandArgs {
 public:
  explicit CommandArgs(const CommandCall& call) : call_(call) {}

  Result<const json::Value*> find(const char* key) const;
  Result<std::string> text(const char* key) const;
  Result<bool> boolean(const char* key) const;

  // Applies `reader` (json::Value -> Result<T>) to the value under `key`.
  template <typename Reader>
  auto read(const char* key, Reader reader) const -> decltype(reader(json::Value())) {
    QB_TRY_ASSIGN(const json::Value* value, find(key));
    auto result = reader(*value);
    if (!result) return fail(argument_error(key, result.error().outermost()));
    return result;
  }

  Error argument_error(const char* key, const std::string& detail) const {
    return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, call_.name, detail));
  }

 private:
  const CommandCall& call_;
};

}  // namespace qb
