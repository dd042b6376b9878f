#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qb {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(ToValidUtf8, ReplacesEachMaximalIllFormedSubpartOnce) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain words", "plain words"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + kFffd + "b"},
      {"\xE2\x82"
       "a",
       kFffd + "a"},                                        // truncated three-byte sequence
      {"\xF0\x9F\x98", kFffd},                              // truncated at the end
      {"\xC0\x80", kFffd + kFffd},                          // overlong: no valid prefix
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // a UTF-16 surrogate
      {"\x80\x80", kFffd + kFffd},                          // lone continuation bytes
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(to_valid_utf8(input), expected) << input;
}

}  // namespace
}  // namespace qb
