// Strict JSON reading for the data files and command arguments (nlohmann-json
// underneath). Also the texts that describe a value of the wrong kind.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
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

// Exactly one JSON value with nothing but JSON white space around it; a
// byte-order mark, invalid UTF-8 or trailing text is an error.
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
