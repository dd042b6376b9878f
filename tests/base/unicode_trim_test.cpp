#include "base/unicode_trim.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qb {
namespace {

TEST(TrimUnicodeSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  hello world \n", "hello world"},
      {"\xC2\xA0\xE2\x80\x83word\xE3\x80\x80", "word"},  // no-break, em and ideographic spaces
      {"\t\r\n\v\f", ""},
      {"", ""},
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},  // zero-width space is not white space
      {"a  b", "a  b"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(trim_unicode_white_space(input), expected) << input;
}

}  // namespace
}  // namespace qb
