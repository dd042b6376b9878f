/*
 * Specializing EnumWords gives an enum its name and one word per enumerator, indexed by the
 * enumerator's value. From these, word() works at compile time and read_enum_value<Colour> reads
 * JSON. The reader accepts the bare string or an object with exactly that word as its only key and
 * null as its value, and its errors name the enum and list the valid words.
 */
#include "base/enum_words.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace qb {

// kRed is 0 and kDeepBlue is 1, matching the order of the words below.
enum class Colour : std::uint8_t { kRed, kDeepBlue };

template <>
struct EnumWords<Colour> {
  static constexpr std::string_view kName = "Colour";
  static constexpr std::array<std::string_view, 2> kWords = {"red", "deep-blue"};
};

namespace {

static_assert(word(Colour::kDeepBlue) == "deep-blue");

TEST(EnumWords, ReadsTheWordOrItsObjectFormAndNamesTheEnumInErrors) {
  struct Case {
    const char* json;
    bool ok;
    Colour colour;
    const char* error;
  };
  // Words are matched case-sensitively. An object with a non-null value, or with more than one
  // key, is reported as a map rather than as an unknown word.
  const Case cases[] = {
      {R"("red")", true, Colour::kRed, ""},
      {R"({"deep-blue": null})", true, Colour::kDeepBlue, ""},
      {R"("Red")", false, {}, "unknown variant `Red`, expected one of `red`, `deep-blue`"},
      {R"({"blue": null})",
       false,
       {},
       "unknown variant `blue`, expected one of `red`, `deep-blue`"},
      {"2", false, {}, "invalid type: integer `2`, expected value of enum Colour"},
      {R"({"red": 1})", false, {}, "invalid type: map, expected value of enum Colour"},
      {R"({"red": null, "deep-blue": null})",
       false,
       {},
       "invalid type: map, expected value of enum Colour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = read_enum_value<Colour>(json::Value::parse(c.json));
    ASSERT_EQ(read.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*read, c.colour);
    } else {
      EXPECT_EQ(read.error().outermost(), c.error);
    }
  }
}

}  // namespace
}  // namespace qb
