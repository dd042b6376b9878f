/*
 * Tests the pure rules of a model download: reading a Content-Length value, the size limit and the
 * acceptance minimum, the request URL, and the progress fraction.
 */
#include "model/download_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace qb {
namespace {

TEST(ContentLength, OnlyDigitsAfterAnOptionalPlusCount) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> length;
  };
  // One optional leading plus is allowed, then decimal digits only, with leading zeros accepted.
  // The largest value is the uint64 maximum and one more overflows to nullopt. Spaces, a minus
  // sign, hex and exponents are all rejected.
  const Case cases[] = {
      {"77700000", 77'700'000},
      {"+77700000", 77'700'000},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"77700000x", std::nullopt},
      {"-5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++5", std::nullopt},
      {"+-5", std::nullopt},
      {" 5", std::nullopt},
      {"77 700", std::nullopt},
      {"0x10", std::nullopt},
      {"1e6", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_content_length(c.text), c.length) << c.text;
}

// The limit is twice the catalogue's approximate size, e.g. 2 × 77,700,000 = 155,400,000 for tiny.
TEST(DownloadRules, LimitIsTwiceTheCatalogueSize) {
  EXPECT_EQ(download_limit(ModelId::kTiny), 155'400'000u);
  EXPECT_EQ(download_limit(ModelId::kBase), 295'900'000u);
  EXPECT_EQ(download_limit(ModelId::kSmall), 975'200'000u);
}

// The minimum itself is accepted here, whereas is_installed wants one byte more, so a download of
// exactly 69,930,000 bytes is kept but not counted as installed.
TEST(DownloadRules, AcceptsExactlyTheMinimum) {
  EXPECT_TRUE(download_accepted(ModelId::kTiny, 69'930'000));
  EXPECT_FALSE(download_accepted(ModelId::kTiny, 69'929'999));
  EXPECT_TRUE(download_accepted(ModelId::kSmall, 438'840'000));
  EXPECT_FALSE(download_accepted(ModelId::kSmall, 438'839'999));
  EXPECT_EQ(finished_early_text(69'929'999),
            "The model download finished early (69929999 bytes). Check your connection and try "
            "again.");
}

// The URL is the base, then "/resolve/main/", the file name and "?download=true", whatever base is
// passed.
TEST(DownloadRules, RequestUrlNamesTheFile) {
  EXPECT_EQ(model_url(model_base_url, ModelId::kBase),
            "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/"
            "ggml-base.en.bin?download=true");
  EXPECT_EQ(model_url("https://127.0.0.1:1/x", ModelId::kSmall),
            "https://127.0.0.1:1/x/resolve/main/ggml-small.en.bin?download=true");
}

// A zero total gives 0 instead of dividing by zero, and a count past the total is capped at 1.
TEST(DownloadRules, FractionIsSinglePrecisionAndCapped) {
  EXPECT_EQ(download_fraction(0, 0), 0.0f);
  EXPECT_EQ(download_fraction(5, 0), 0.0f);
  EXPECT_EQ(download_fraction(1, 4), 0.25f);
  EXPECT_EQ(download_fraction(77'800'000, 77'700'000), 1.0f);
  // Both counters are rounded to single precision before the division.
  EXPECT_EQ(download_fraction(16'777'217, 16'777'216), 1.0f);
  EXPECT_EQ(download_fraction(1, 3), 1.0f / 3.0f);
}

}  // namespace
}  // namespace qb
