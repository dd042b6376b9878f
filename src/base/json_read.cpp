#include "base/json_read.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "base/json_write.h"

namespace qb::json {

Result<Parsed> parse_strict(std::string_view bytes) {
  // nlohmann skips a byte-order mark silently; the files must not carry one.
  if (bytes.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");

  Parsed parsed;
  // One set of seen keys per open container; arrays hold an unused set so the
  // stack lines up with the depth.
  std::vector<std::set<std::string>> seen;
  std::vector<std::string> path;
  std::string pending_key;
  auto on_event = [&](int /*depth*/, Value::parse_event_t event, Value& parsed_value) {
    switch (event) {
      case Value::parse_event_t::object_start:
      case Value::parse_event_t::array_start:
        if (!seen.empty()) path.push_back(pending_key);
        seen.emplace_back();
        pending_key = "[]";
        break;
      case Value::parse_event_t::object_end:
      case Value::parse_event_t::array_end:
        seen.pop_back();
        if (!path.empty()) path.pop_back();
        pending_key = "[]";
        break;
      case Value::parse_event_t::key: {
        std::string key = parsed_value.get<std::string>();
        if (!seen.back().insert(key).second) parsed.duplicates.push_back({path, key});
        pending_key = key;
        break;
      }
      case Value::parse_event_t::value:
        break;
    }
    return true;
  };
  try {
    parsed.value = Value::parse(bytes.begin(), bytes.end(), on_event, /*allow_exceptions=*/true,
                                /*ignore_comments=*/false);
  } catch (const Value::exception& e) {
    return fail(e.what());
  }
  return parsed;
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Value::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Value::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case Value::value_t::string:
      return "string " + json::quoted(value.get_ref<const std::string&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Error invalid_type(const Value& value, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

Result<std::size_t> read_enum_word(const Value& value, std::span<const std::string_view> words,
                                   std::string_view enum_name) {
  const std::string* word = nullptr;
  if (value.is_string()) {
    word = &value.get_ref<const std::string&>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    word = &value.begin().key();
  } else {
    return fail(invalid_type(value, fmt::format("value of enum {}", enum_name)));
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (*word == words[i]) return i;
  }
  std::string expected;
  for (std::size_t i = 0; i < words.size(); ++i) {
    expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", words[i]);
  }
  return fail(fmt::format("unknown variant `{}`, expected one of {}", *word, expected));
}

Result<std::string> read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return fail(std::strerror(errno));
  return buffer.str();
}

}  // namespace qb::json
