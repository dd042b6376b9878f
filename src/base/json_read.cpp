/*
 * Runs the library's strict SAX parser and builds values from its events. read_events rejects a
 * byte-order mark and turns a failed parse into the parser's own text. ValueBuilder keeps a stack
 * of open containers: open places a new container in its parent and pushes it, key chooses the
 * member that the next value fills and records repeated keys, add fills that member or appends to
 * an array, and close pops. describe and read_enum_word build the error texts.
 */
#include "base/json_read.h"

#include <fmt/format.h>

#include <cstdint>
#include <set>

#include "base/json_write.h"

namespace qb::json {

bool EventReader::parse_error(std::size_t, const std::string&, const Value::exception& error) {
  parse_error_text_ = error.what();
  return false;
}

Result<> read_events(std::string_view bytes, EventReader& reader) {
  // The library skips a byte-order mark silently; the files must not carry one.
  if (bytes.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  // A reader used before may still hold an old error. Once it is cleared, an empty text after a
  // failed parse means the reader itself answered false.
  reader.parse_error_text_.clear();
  if (Value::sax_parse(bytes.begin(), bytes.end(), &reader, Value::input_format_t::json,
                       /*strict=*/true, /*ignore_comments=*/false)) {
    return {};
  }
  if (reader.parse_error_text_.empty()) return fail("stopped by the reader");
  return fail(reader.parse_error_text_);
}

bool ValueBuilder::add(Value value) {
  if (open_.empty()) {
    root_ = std::move(value);
    return true;
  }
  Open& container = open_.back();
  if (container.value->is_array()) {
    container.value->push_back(std::move(value));
  } else {
    *container.member = std::move(value);
  }
  return true;
}

bool ValueBuilder::open(Value container) {
  // The outermost container stays at the root. A nested one points into its parent, and that
  // pointer holds while the parent gets no new members, which is so until this container closes
  // and is popped.
  Value* placed = &root_;
  std::string name;
  if (open_.empty()) {
    root_ = std::move(container);
  } else if (Open& parent = open_.back(); parent.value->is_array()) {
    parent.value->push_back(std::move(container));
    placed = &parent.value->back();
    // Array elements have no key, so "[]" marks them in a duplicate's path.
    name = "[]";
  } else {
    *parent.member = std::move(container);
    placed = parent.member;
    name = parent.last_key;
  }
  open_.push_back({placed, std::move(name), {}, {}, nullptr});
  return true;
}

bool ValueBuilder::key(string_t& key) {
  Open& object = open_.back();
  if (!object.keys.insert(key).second) {
    DuplicateKey duplicate{{}, key};
    // This starts at 1 because the root has no name. For example, {"a":{"b":1,"b":2}} records path
    // ["a"] and key "b".
    for (std::size_t i = 1; i < open_.size(); ++i) duplicate.path.push_back(open_[i].name);
    duplicates_.push_back(std::move(duplicate));
  }
  object.last_key = key;
  // operator[] returns the existing member for a repeated key, so the later value overwrites the
  // earlier one.
  object.member = &(*object.value)[key];
  return true;
}

bool ValueBuilder::close() {
  open_.pop_back();
  return true;
}

Result<Parsed> parse_strict(std::string_view bytes) {
  Parsed parsed;
  ValueBuilder builder(parsed.value);
  QB_TRY(read_events(bytes, builder));
  parsed.duplicates = builder.take_duplicates();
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
  // Lists the words in code order, e.g. "unknown variant `x`, expected one of `a`, `b`".
  std::string expected;
  for (std::size_t i = 0; i < words.size(); ++i) {
    expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", words[i]);
  }
  return fail(fmt::format("unknown variant `{}`, expected one of {}", *word, expected));
}

}  // namespace qb::json
