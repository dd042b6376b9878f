#include "base/json_read.h"

#include <fmt/format.h>

#include <cstdint>
#include <set>

#include "base/json_write.h"

namespace qb::json {

namespace {

// Builds the value with the library's own DOM builder and notes every key met
// twice in one object. (The library's callback parser rescans the enclosing
// container after every object, which makes long arrays of objects quadratic.)
class DuplicateNotingBuilder {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Value>;

  DuplicateNotingBuilder(Value& value, std::vector<DuplicateKey>& duplicates)
      : dom_(value, /*allow_exceptions=*/true), duplicates_(duplicates) {}

  bool null() { return dom_.null(); }
  bool boolean(bool b) { return dom_.boolean(b); }
  bool number_integer(Value::number_integer_t n) { return dom_.number_integer(n); }
  bool number_unsigned(Value::number_unsigned_t n) { return dom_.number_unsigned(n); }
  bool number_float(Value::number_float_t n, const std::string& text) {
    return dom_.number_float(n, text);
  }
  bool string(std::string& text) { return dom_.string(text); }
  bool binary(Value::binary_t& bytes) { return dom_.binary(bytes); }
  bool start_object(std::size_t size) {
    open();
    return dom_.start_object(size);
  }
  bool key(std::string& key) {
    if (!seen_.back().insert(key).second) duplicates_.push_back({path_, key});
    pending_key_ = key;
    return dom_.key(key);
  }
  bool end_object() {
    close();
    return dom_.end_object();
  }
  bool start_array(std::size_t size) {
    open();
    return dom_.start_array(size);
  }
  bool end_array() {
    close();
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return dom_.parse_error(position, token, error);  // throws
  }

 private:
  // One set of seen keys per open container; arrays hold an unused set so the
  // stack lines up with the depth.
  void open() {
    if (!seen_.empty()) path_.push_back(pending_key_);
    seen_.emplace_back();
    pending_key_ = "[]";
  }
  void close() {
    seen_.pop_back();
    if (!path_.empty()) path_.pop_back();
    pending_key_ = "[]";
  }

  Dom dom_;
  std::vector<DuplicateKey>& duplicates_;
  std::vector<std::set<std::string>> seen_;
  std::vector<std::string> path_;
  std::string pending_key_;
};

}  // namespace

Result<Parsed> parse_strict(std::string_view bytes) {
  // nlohmann skips a byte-order mark silently; the files must not carry one.
  if (bytes.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");

  Parsed parsed;
  DuplicateNotingBuilder builder(parsed.value, parsed.duplicates);
  try {
    Value::sax_parse(bytes.begin(), bytes.end(), &builder, nlohmann::detail::input_format_t::json,
                     /*strict=*/true, /*ignore_comments=*/false);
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

}  // namespace qb::json
