// Strict JSON reading for the data files and command arguments (nlohmann-json
// underneath). Also the texts that describe a value of the wrong kind.
#pragma once

#include <cstddef>
#include <functional>  // std::less
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qb::json {

using Value = nlohmann::json;

// A key that occurred more than once in one object; `path` holds the keys of
// the enclosing objects from the top (an array element adds "[]").
struct DuplicateKey {
  std::vector<std::string> path;
  std::string key;
};

struct Parsed {
  Value value;
  std::vector<DuplicateKey> duplicates;
};

// A receiver of the strict parser's events: the library's public SAX
// interface, with the parser's own error kept for read_events.
class EventReader : public nlohmann::json_sax<Value> {
 public:
  bool parse_error(std::size_t position, const std::string& last_token,
                   const Value::exception& error) final;

 private:
  friend Result<> read_events(std::string_view bytes, EventReader& reader);
  std::string parse_error_text_;
};

// Runs the strict parser over `bytes`, handing every event to `reader`: exactly
// one JSON value with nothing but JSON white space around it; a byte-order
// mark, invalid UTF-8, a number out of range or trailing text is an error.
// Numbers arrive as the library reads them: unsigned, signed (a minus sign) or
// floating point (a fraction or an exponent). An event that `reader` answers
// with false ends the parse. Error: the parser's message, or "stopped by the
// reader".
Result<> read_events(std::string_view bytes, EventReader& reader);

// Builds the value of the events it receives, each number of the kind it
// arrived as, and notes every key given twice in one object (the later value
// stands, as in the library's own parser).
class ValueBuilder final : public EventReader {
 public:
  explicit ValueBuilder(Value& root) : root_(root) {}

  bool null() override { return add(Value()); }
  bool boolean(bool b) override { return add(Value(b)); }
  bool number_integer(number_integer_t n) override { return add(Value(n)); }
  bool number_unsigned(number_unsigned_t n) override { return add(Value(n)); }
  bool number_float(number_float_t n, const string_t&) override { return add(Value(n)); }
  bool string(string_t& text) override { return add(Value(std::move(text))); }
  bool binary(binary_t&) override { return false; }  // never in JSON text
  bool start_object(std::size_t) override { return open(Value::object()); }
  bool key(string_t& key) override;
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override { return close(); }

  // Every key given twice so far, in the order met.
  std::vector<DuplicateKey> take_duplicates() { return std::move(duplicates_); }

 private:
  // One open container: where it stands, the key it stands under in its
  // parent ("[]" in an array), and, for an object, the keys it has seen and
  // the member the next value goes into.
  struct Open {
    Value* value;
    std::string name;
    std::set<std::string, std::less<>> keys;
    std::string last_key;
    Value* member = nullptr;
  };

  bool add(Value value);
  bool open(Value container);
  bool close();

  Value& root_;
  std::vector<Open> open_;
  std::vector<DuplicateKey> duplicates_;
};

// read_events into a ValueBuilder.
Result<Parsed> parse_strict(std::string_view bytes);

// "integer `5`", "string \"yes\"", "null", "boolean `true`", "map", "sequence",
// "floating point `1.5`".
std::string describe(const Value& value);
// "invalid type: <describe(value)>, expected <expected>"
Error invalid_type(const Value& value, std::string_view expected);

// Reads an enumeration word: a JSON string holding one of `words`, or an
// object with exactly that word as its one key and null as its value.
// Returns the word's index (its code).
Result<std::size_t> read_enum_word(const Value& value, std::span<const std::string_view> words,
                                   std::string_view enum_name);

}  // namespace qb::json
