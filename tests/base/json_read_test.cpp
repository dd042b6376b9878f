// The strict reader under every data file and argument: what it builds, what
// it refuses, and what it tells about keys given twice.
#include "base/json_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qb::json {
namespace {

// The number kind follows the text. Non-negative integers are unsigned and negative ones signed,
// "-0" is a signed integer described as 0, and any fraction or exponent makes a float, even 7e2.
// Floats with no fractional part are described without a decimal point.
TEST(ParseStrict, KeepsEachNumberOfTheKindItIsWrittenIn) {
  struct Case {
    const char* text;
    Value::value_t kind;
    const char* described;
  };
  const Case cases[] = {
      {"700", Value::value_t::number_unsigned, "integer `700`"},
      {"18446744073709551615", Value::value_t::number_unsigned, "integer `18446744073709551615`"},
      {"-5", Value::value_t::number_integer, "integer `-5`"},
      {"-0", Value::value_t::number_integer, "integer `0`"},
      {"700.0", Value::value_t::number_float, "floating point `700`"},
      {"7e2", Value::value_t::number_float, "floating point `700`"},
      {"-0.5", Value::value_t::number_float, "floating point `-0.5`"},
      // Past the 64-bit integers: read as a float, as the library does.
      {"18446744073709551616", Value::value_t::number_float,
       "floating point `1.8446744073709552e+19`"},
      {"\"yes\"", Value::value_t::string, "string \"yes\""},
      {"true", Value::value_t::boolean, "boolean `true`"},
      {"null", Value::value_t::null, "null"},
      {" [1, [2]] ", Value::value_t::array, "sequence"},
      {"{\"a\": {}}", Value::value_t::object, "map"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_strict(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().outermost();
    EXPECT_EQ(parsed->value.type(), c.kind) << c.text;
    EXPECT_EQ(describe(parsed->value), c.described) << c.text;
    EXPECT_TRUE(parsed->duplicates.empty()) << c.text;
  }
}

TEST(ParseStrict, BuildsNestedValuesWhole) {
  // The whole tree is compared against the library's own parser, so nested arrays and objects must
  // come out identical.
  auto parsed = parse_strict(R"({"a": [1, {"b": [true, null, "x"]}, []], "c": {"d": -2.5}})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->value, Value::parse(R"({"a": [1, {"b": [true, null, "x"]}, []],
                                            "c": {"d": -2.5}})"));
  // Integers stay unsigned even when nested inside arrays and objects.
  EXPECT_TRUE(parsed->value["a"][0].is_number_unsigned());
}

TEST(ParseStrict, NotesEveryKeyGivenTwiceWithItsPathAndKeepsTheLaterValue) {
  // Each duplicate is noted when its second occurrence is read, so inner keys inside a list come
  // before the root "a". Paths give object keys, write "[]" for an array element without its
  // index, and are empty at the root. The later value replaces the earlier one, including whole
  // objects.
  auto parsed = parse_strict(
      R"({"a": 1, "list": [{"k": 1, "k": {"deep": 0, "deep": 1}}], "a": 2, "m": {"x": [], "x": 3}})");
  ASSERT_TRUE(parsed);
  std::vector<std::pair<std::vector<std::string>, std::string>> noted;
  for (const DuplicateKey& dup : parsed->duplicates) noted.emplace_back(dup.path, dup.key);
  using Noted = decltype(noted);
  EXPECT_EQ(noted,
            (Noted{{{"list", "[]"}, "k"}, {{"list", "[]", "k"}, "deep"}, {{}, "a"}, {{"m"}, "x"}}));
  EXPECT_EQ(parsed->value,
            Value::parse(R"({"a": 2, "list": [{"k": {"deep": 1}}], "m": {"x": 3}})"));
}

TEST(ParseStrict, RefusesAnythingButOneValueOfValidJson) {
  struct Case {
    const char* what;
    std::string text;
    const char* error;
  };
  // The byte-order mark case gives its own message. The other refusals pass the library's messages
  // through, covering empty text, a second value, truncation, ill-formed UTF-8, numeric overflow
  // and comments.
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"nothing", "",
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"two values", "{} {}",
       "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
       "parsing value - unexpected '{'; expected end of input"},
      {"cut short", "[1,",
       "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"invalid UTF-8", "\"\xff\"",
       "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while "
       "parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xff'"},
      {"number out of range", "1e400",
       "[json.exception.out_of_range.406] number overflow parsing '1e400'"},
      {"comment", "[1] // no",
       "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error while "
       "parsing value - invalid literal; last read: '1] /'; expected end of input"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_strict(c.text);
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error().outermost(), c.error) << c.what;
  }
}

// Counts the events it sees and stops at the first key.
class StopAtFirstKey final : public EventReader {
 public:
  // Counts every event this reader is handed, whatever its kind.
  int events = 0;
  // Each handler increments and returns true, since events is never negative, so parsing
  // continues. Only key returns false.
  bool null() override { return ++events > 0; }
  bool boolean(bool) override { return ++events > 0; }
  bool number_integer(number_integer_t) override { return ++events > 0; }
  bool number_unsigned(number_unsigned_t) override { return ++events > 0; }
  bool number_float(number_float_t, const string_t&) override { return ++events > 0; }
  bool string(string_t&) override { return ++events > 0; }
  bool binary(binary_t&) override { return ++events > 0; }
  bool start_object(std::size_t) override { return ++events > 0; }
  bool key(string_t&) override {
    ++events;
    return false;
  }
  bool end_object() override { return ++events > 0; }
  bool start_array(std::size_t) override { return ++events > 0; }
  bool end_array() override { return ++events > 0; }
};

TEST(ReadEvents, AReaderThatAnswersFalseEndsTheParseThere) {
  StopAtFirstKey reader;
  auto read = read_events(R"([1, {"a": 2}, 3])", reader);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().outermost(), "stopped by the reader");
  // The reader is called for the opening bracket, the 1, the opening brace and the key "a", which
  // makes 4 events in all.
  EXPECT_EQ(reader.events, 4) << "[, 1, { and the key, nothing after";

  // The parser's error of an earlier text does not linger in the reader.
  ASSERT_FALSE(read_events("[", reader));
  // The same reader stops again at the first key, and this time the message is its own.
  EXPECT_EQ(read_events("[{\"b\": 1}]", reader).error().outermost(), "stopped by the reader");
  // With no object there is no key event, so the reader never stops the parse and it succeeds.
  EXPECT_TRUE(read_events("[1, 2]", reader));
}

}  // namespace
}  // namespace qb::json
