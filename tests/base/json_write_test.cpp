/*
 * Tests that format_f32 writes each finite float as the shortest text that reads back to the same
 * float, with ".0" on whole numbers, exponent form for very large or small magnitudes, and "null"
 * for infinity and NaN. Tests that Writer lays out the same calls either compactly or with
 * two-space indents, escapes quotes, backslashes and control bytes, and keeps non-ASCII bytes as
 * they are.
 */
#include "base/json_write.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace qb::json {
namespace {

TEST(FormatF32, ShortestSinglePrecisionForm) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {1.0f, "1.0"},
      {20.0f, "20.0"},
      {0.8f, "0.8"},
      {0.1f, "0.1"},
      {1.5f, "1.5"},
      {2.5f, "2.5"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {-3.25f, "-3.25"},
      {1e-7f, "1e-7"},
      {0.001234f, "0.001234"},
      {123456.0f, "123456.0"},
      {1e13f, "1e13"},
      {3.4028235e38f, "3.4028235e38"},
      {0.33333334f, "0.33333334"},
      {7.0f, "7.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f32(c.value), c.text) << c.text;
  EXPECT_EQ(format_f32(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(format_f32(std::nanf("")), "null");
}

TEST(FormatF32, ReadsBackAsTheSameFloat) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::uint32_t> bits;
  // Random 32-bit patterns read as floats cover both signs, subnormals and every exponent.
  // Infinities and NaNs are skipped because they format as "null" and cannot read back.
  for (int i = 0; i < 20000; ++i) {
    std::uint32_t b = bits(rng);
    float value;
    std::memcpy(&value, &b, sizeof value);
    if (!std::isfinite(value)) continue;
    std::string text = format_f32(value);
    float back = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(res.ec, std::errc()) << text;
    ASSERT_EQ(back, value) << text;
  }
}

TEST(Writer, CompactAndPrettyLayouts) {
  auto build = [](Writer& w) {
    w.begin_object();
    w.key("name").string("a \"quoted\"\\ line\n\x01");
    w.key("empty").begin_array().end_array();
    w.key("none").begin_object().end_object();
    w.key("list").begin_array().number(1).boolean(false).null().end_array();
    w.end_object();
  };
  Writer compact;
  build(compact);
  EXPECT_EQ(compact.text(),
            R"({"name":"a \"quoted\"\\ line\n\u0001","empty":[],"none":{},"list":[1,false,null]})");
  Writer pretty(Writer::Style::kPretty);
  build(pretty);
  EXPECT_EQ(pretty.text(),
            "{\n  \"name\": \"a \\\"quoted\\\"\\\\ line\\n\\u0001\",\n  \"empty\": [],\n"
            "  \"none\": {},\n  \"list\": [\n    1,\n    false,\n    null\n  ]\n}");
}

TEST(Writer, NonAsciiTextIsKeptAsIs) {
  EXPECT_EQ(quoted("Straße · ok"), "\"Straße · ok\"");
}

}  // namespace
}  // namespace qb::json
